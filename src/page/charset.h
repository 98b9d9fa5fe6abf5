#pragma once

#include "pagebody.h"

#include <QByteArray>
#include <QString>

namespace mirelo {

inline const QString DefaultCharset = QStringLiteral("gb2312");

// The charset name a page declares between its first and second "head",
// or "gb2312" when it declares none. May be empty or odd ("utf-8'").
QString gEt_charset(const QString &Str);

// Like gEt_charset, but also tells whether the name was read from the page
// (false when it fell back to "gb2312" for lack of "head" or "charset").
struct CharsetDeclaration final
{
    QString name;
    bool declared = false;
};
CharsetDeclaration readCharsetDeclaration(const QString &Str);

// The charset parameter of a Content-Type header value ("text/html;
// charset=utf-8"): the first well-formed parameter of that name in any case,
// a quoted value unquoted and unescaped; empty when there is none.
QString contentTypeCharset(const QByteArray &contentType);

// The ICU converter name for an encoding label, resolved as web browsers
// resolve labels (WHATWG Encoding Standard); empty when it is not a label.
QByteArray resolveEncodingLabel(const QString &label);

struct DecodedText final
{
    QString text;
    QByteArray encoding; // the codec actually used, e.g. "GB18030", "UTF-8"
};

// Decodes bytes in the named character set, releasing each piece once
// decoded. Never fails: a byte-order mark wins over the name, an unknown
// name falls back to sniffing (valid UTF-8, else GBK); invalid bytes become
// U+FFFD.
DecodedText BytesToBstr(PageBody strBody, const QString &CodeBase);

// Whether the Chinese ANSI code page (936) holds the first character of text
// in two bytes: Chinese characters and full-width signs.
bool startsWithDoubleByteCharacter(const QString &text);

// The outcome of settling a page's character set and decoding its body.
struct SettledPage final
{
    QString text;
    QString charset;     // the name the rule settled on, as Char or gEt_charset gave it
    QByteArray encoding; // the codec actually used for the final text (empty for an empty body)
};

// The character-set decision made once the body has arrived: the manual name
// (Check1 ticked; a blank Char gives "gb2312"), else the page's declaration
// read from a provisional "gb2312" decoding; a page that declares nothing is
// decoded by its Content-Type header, else as UTF-8 when valid, else GBK.
// The body is decoded once and released piece by piece; the provisional
// decoding goes only as far as the declaration, and goes on as the page's
// text when the page is in the same set.
SettledPage settleCharset(PageBody body, const QByteArray &contentType, bool Check1, const QString &Char);
SettledPage settleCharset(const QByteArray &body, const QByteArray &contentType, bool Check1, const QString &Char);

} // namespace mirelo
