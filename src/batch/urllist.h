#pragma once

#include <QString>
#include <QStringView>

namespace mirelo {

// The status line's URL count of a list text: the pieces between CR LF pairs,
// ASCII commas and full-width commas that still hold something once every
// space (U+0020) is deleted. Tabs and full-width spaces count.
qsizetype countUrls(QStringView listText);

// Whether a CR LF pair starts at i.
bool isCrLfAt(QStringView text, qsizetype i);

// A list text whose URL count follows every edit by recounting only the
// pieces the edit touches, so that a batch taking one line at a time off a
// long list stays linear.
class UrlListText final
{
public:
    const QString &text() const { return m_text; }
    qsizetype urlCount() const { return m_urlCount; }
    bool isBlank() const { return m_nonSpaceChars == 0; }

    // Replaces text()[position, position + removed) by added.
    void replace(qsizetype position, qsizetype removed, QStringView added);
    void reset(const QString &text);

private:
    QString m_text;
    qsizetype m_urlCount = 0;
    qsizetype m_nonSpaceChars = 0;
};

} // namespace mirelo
