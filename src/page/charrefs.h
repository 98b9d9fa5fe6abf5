#pragma once

#include <QString>
#include <QStringView>

namespace mirelo {

// The text with its HTML character references replaced, as a reader sees
// it: numeric ones ("&#36172;", "&#x8D4C;", the ";" optional as browsers
// allow) and the named ones that plain text needs (&amp; &lt; &gt; &quot;
// &apos; &nbsp;, the last as a space). Others stay as written. A number
// that is no character (0, a surrogate, past U+10FFFF) gives U+FFFD.
QString decodeCharacterReferences(QStringView text);

} // namespace mirelo
