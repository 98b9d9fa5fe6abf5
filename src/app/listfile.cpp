/*
 * Decodes list bytes by their byte-order mark, or as UTF-8 without one, and makes every line break
 * CR LF.
 */
#include "listfile.h"

#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace mirelo {

QString listFromBytes(const QByteArray &bytes)
{
    const auto marked = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(marked.value_or(QStringConverter::Utf8));
    QString text = decoder.decode(bytes);
    // CR LF becomes LF first; otherwise each such pair would end up as CR CR LF.
    text.replace(u"\r\n"_s, u"\n"_s);
    text.replace(u'\n', u"\r\n"_s);
    return text;
}

} // namespace mirelo
