#pragma once

#include <QPlainTextEdit>

#include <optional>

namespace mirelo {

// The URL list box. Qt lays a line out whole, and a line of megabytes takes
// it minutes: a pasted or dropped line longer than MaxLineLength is broken
// at its commas, as a batch breaks the list anyway, and a line that stays
// too long is refused with a message rather than let in.
class ListBox final : public QPlainTextEdit
{
    Q_OBJECT
public:
    static constexpr qsizetype MaxLineLength = 64 * 1024;

    explicit ListBox(QWidget *parent = nullptr);

signals:
    void insertRefused(const QString &message);

protected:
    void insertFromMimeData(const QMimeData *source) override;
};

// The text as the list box takes it in: unchanged when no line is longer
// than maxLine; otherwise with the commas of its long lines made line
// breaks; nullopt when a line is too long even so.
std::optional<QString> insertableText(const QString &text, qsizetype maxLine = ListBox::MaxLineLength);

} // namespace mirelo
