#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace mirelo {

// A gzip or zlib ("deflate") stream decompressed a piece at a time and never
// more than asked for at once: a small compressed answer can stand for a
// huge body, and its reader decides how much of it to take.
class Inflater final
{
public:
    enum class Status {
        NeedInput,  // all input used; give more
        OutputFull, // maxOutput bytes made; call again with the rest of the input
        End,        // the stream is complete
        Error,
    };

    Inflater();
    ~Inflater();

    // Decompresses from input into out (replaced), at most maxOutput bytes;
    // consumed tells how much of input was used.
    Status inflate(QByteArrayView input, qsizetype maxOutput, QByteArray &out, qsizetype &consumed);
    QString errorString() const { return m_error; }

private:
    struct Stream;
    std::unique_ptr<Stream> m_stream;
    QString m_error;
};

} // namespace mirelo
