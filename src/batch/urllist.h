#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace mirelo {

// The status line's URL count of a list text: the pieces between CR LF pairs,
// ASCII commas and full-width commas that still hold something once every
// space (U+0020) is deleted. Tabs and full-width spaces count.
qsizetype countUrls(QStringView listText);

// Whether a CR LF pair starts at i.
bool isCrLfAt(QStringView text, qsizetype i);

// One change of a list text: text[position, position + removed) becomes inserted.
struct ListEdit final
{
    qsizetype position = 0;
    qsizetype removed = 0;
    QString inserted;
    friend bool operator==(const ListEdit &, const ListEdit &) = default;
};

// The one edit that turns old into wanted: what lies between their common
// head and tail. CR LF pairs are never cut in two.
ListEdit differingMiddle(QStringView old, QStringView wanted);

// A list text that follows every edit at the cost of the edit, not of the
// list: its URL count, and what a batch needs to take an entry off its head,
// are kept up to date by looking only at the pieces an edit touches.
class UrlListText final
{
public:
    const QString &text() const { return m_text; }
    qsizetype urlCount() const { return m_urlCount; }
    bool isBlank() const { return m_nonSpaceChars == 0; }

    // Replaces text()[position, position + removed) by added.
    void replace(qsizetype position, qsizetype removed, QStringView added);
    void reset(const QString &text);

    // The edit that turns every comma into CR LF; none when there is no comma.
    std::optional<ListEdit> commaConversion() const;
    // The edit by which entry leaves the head of a list without commas, as
    // withoutHeadEntry() words it: at the cost of the entry while head
    // markers stand only at the head, of the list otherwise.
    ListEdit entryTaken(const QString &entry) const;

private:
    qsizetype leadingMarkers() const;

    QString m_text;
    qsizetype m_urlCount = 0;
    qsizetype m_nonSpaceChars = 0;
    qsizetype m_commas = 0;
    qsizetype m_markers = 0; // occurrences of the head marker
};

} // namespace mirelo
