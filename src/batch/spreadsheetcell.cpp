/*
 * Prepares text fields for spreadsheet output: tabSeparatedCell turns tabs, CR and LF into spaces
 * in place, then passes the field to formulaSafe, which returns an empty field unchanged.
 */
#include "spreadsheetcell.h"

namespace mirelo {

QString formulaSafe(QString field)
{
    if (!field.isEmpty() && (field.front() == u'=' || field.front() == u'+' || field.front() == u'-'
                             || field.front() == u'@'))
        field.prepend(u'\'');
    return field;
}

QString tabSeparatedCell(QString field)
{
    for (QChar &c : field) {
        if (c == u'\t' || c == u'\r' || c == u'\n')
            c = u' ';
    }
    return formulaSafe(std::move(field));
}

} // namespace mirelo
