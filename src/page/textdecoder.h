#pragma once

#include <QByteArrayView>
#include <QString>

#include <memory>

struct UConverter;

namespace mirelo {

// An ICU decoder for one character set, fed bytes piece by piece: a
// multi-byte character cut between two pieces comes out whole. Where ICU
// differs from browsers it reads as they do: in GB18030 the pair A3 A0 is
// U+3000 (ICU: U+E5E5); in windows-31j (Shift_JIS), windows-949-2000
// (EUC-KR) and Big5-HKSCS an ASCII byte after a lead byte that makes no
// character with it is kept, after the lead's U+FFFD (ICU takes both);
// ISO-8859-16, which ICU has no data for, is read from a table.
class TextDecoder final
{
public:
    enum class InvalidBytes {
        Replace, // become U+FFFD, as in a browser
        Refuse,  // end the decoding: decode() answers false
    };

    explicit TextDecoder(const char *converter, InvalidBytes invalid = InvalidBytes::Replace);
    ~TextDecoder();

    // False when ICU has no such converter.
    bool isValid() const { return m_converter != nullptr || m_table != nullptr; }

    // Appends the text of bytes to out; last ends the input, so that a
    // character left incomplete is reported. False on a refused byte.
    bool decode(QByteArrayView bytes, QString &out, bool last);

    static bool exists(const char *converter);

private:
    struct Closer final
    {
        void operator()(UConverter *converter) const;
    };
    // Appends what ICU makes of bytes at out[written], growing out as needed.
    bool convert(QByteArrayView bytes, QString &out, qsizetype &written, bool last);

    std::unique_ptr<UConverter, Closer> m_converter;
    bool m_utf8 = false;
    bool m_gb18030 = false;
    const char16_t *m_table = nullptr; // the characters of bytes 0x80 to 0xFF, in a set read from a table
};

} // namespace mirelo
