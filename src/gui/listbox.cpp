/*
 * Keeps over-long lines out of the URL list box: pasted or dropped text goes through
 * insertableText, which measures lines with longestLine. It tries the text as it is, then with
 * commas made line breaks, and inserts the result or emits insertRefused.
 */
#include "listbox.h"

#include "batchtext.h"

#include <QMimeData>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

qsizetype longestLine(QStringView text)
{
    qsizetype longest = 0;
    qsizetype start = 0;
    // Runs one past the end so the last line is measured too; CR and LF each end a line, so
    // "ab\r\ncde" gives lengths 2, 0 and 3, and the result 3.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == u'\n' || text[i] == u'\r') {
            longest = std::max(longest, i - start);
            start = i + 1;
        }
    }
    return longest;
}

} // namespace

std::optional<QString> insertableText(const QString &text, qsizetype maxLine)
{
    if (longestLine(text) <= maxLine)
        return text;
    const QString broken = commasToLineBreaks(text);
    if (longestLine(broken) <= maxLine)
        return broken;
    return std::nullopt;
}

ListBox::ListBox(QWidget *parent)
    : QPlainTextEdit(parent)
{
}

void ListBox::insertFromMimeData(const QMimeData *source)
{
    if (!source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    const std::optional<QString> text = insertableText(source->text());
    if (!text) {
        emit insertRefused(u"要粘贴的内容中有一行超过%1个字符，无法放入网址列表。请每行放一个网址，或用逗号隔开。"_s
                               .arg(MaxLineLength));
        return;
    }
    insertPlainText(*text);
}

} // namespace mirelo
