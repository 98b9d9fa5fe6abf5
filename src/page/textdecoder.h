#pragma once

#include <QByteArrayView>
#include <QString>

#include <memory>

struct UConverter;

namespace mirelo {

// An ICU decoder for one character set, fed bytes piece by piece: a
// multi-byte character cut between two pieces comes out whole.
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
    bool isValid() const { return m_converter != nullptr; }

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
};

} // namespace mirelo
