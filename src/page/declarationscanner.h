#pragma once

#include "charset.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace mirelo {

// Reads the character set a page declares (the rule of gEt_charset) from
// its lower-cased text fed piece by piece, and stops as soon as the rest of
// the page cannot change the answer: for an ordinary page, right after the
// declaration in its head. The result is the one the whole text would give.
class DeclarationScanner final
{
public:
    // A piece of the lower-cased text, following the ones fed before.
    void feed(QStringView lowerPiece);
    // True once the answer is known.
    bool isDone() const { return m_state == State::Done; }
    // The answer: what the text fed so far gives, taken as the whole text.
    CharsetDeclaration finish();

private:
    enum class State {
        SeekHead, // looking for the first "head"
        InHead,   // after it: a "charset", or a second "head" that ends the search
        InName,   // after that "charset": the name runs to ">", '"', "charset" or "head"
        Done,
    };
    void keepTail(qsizetype length);

    State m_state = State::SeekHead;
    bool m_finished = false;
    QString m_window; // fed text not yet settled: at most the tail a word may start in
    QString m_name;
    CharsetDeclaration m_result{DefaultCharset, false};
};

// The character set that the start of a page declares as browsers read it
// (the HTML "prescan" of the first 1024 bytes: <meta charset>, and
// <meta http-equiv="content-type" content="...; charset=...">), as the ICU
// converter for it; empty when it declares none that can be decoded.
constexpr qsizetype PrescanBytes = 1024;
QByteArray prescanCharset(QByteArrayView start);

} // namespace mirelo
