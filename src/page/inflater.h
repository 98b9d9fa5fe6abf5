#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <vector>

namespace mirelo {

// A gzip or "deflate" stream decompressed a piece at a time and never more
// than asked for at once: a small compressed answer can stand for a huge
// body, and its reader decides how much of it to take. What comes out does
// not depend on how the input is cut into pieces.
class Inflater final
{
public:
    enum class Format {
        Gzip,    // gzip, or zlib, told apart by the stream itself
        Deflate, // zlib, or raw deflate data without the zlib header, as browsers and curl accept
    };

    enum class Status {
        NeedInput,  // all input used; give more
        OutputFull, // maxOutput bytes made; call again with the rest of the input
        End,        // the stream is complete
        Error,      // out still holds what the data before the fault gave
    };

    explicit Inflater(Format format = Format::Gzip);
    ~Inflater();

    // Decompresses from input into out (replaced), at most maxOutput bytes;
    // consumed tells how much of input was used.
    Status inflate(QByteArrayView input, qsizetype maxOutput, QByteArray &out, qsizetype &consumed);
    QString errorString() const { return m_error; }

private:
    bool open(QByteArrayView firstBytes);
    Status run(QByteArrayView input, char *out, qsizetype room, qsizetype &consumed, qsizetype &produced);

    struct Stream;
    std::unique_ptr<Stream> m_stream;
    Format m_format;
    QByteArray m_firstByte; // of a deflate stream, until the second tells its kind
    QString m_error;
};

// The codings a Content-Encoding header lists ("gzip", "deflate, gzip"),
// undone last first; repeated headers count as one list in their order.
// Status and pieces as for one Inflater.
class ContentDecoder final
{
public:
    using Status = Inflater::Status;

    // Codings are applied one after the other, up to this many.
    static constexpr int MaxCodings = 5;

    // The decoder for the header values in the order they came; none, with
    // error empty, when nothing is to be undone ("identity"), or none with
    // the error naming the coding that is not known.
    static std::unique_ptr<ContentDecoder> create(const QByteArrayList &headerValues, QString &error);

    Status decode(QByteArrayView input, qsizetype maxOutput, QByteArray &out, qsizetype &consumed);
    QString errorString() const { return m_error; }

private:
    // A coding and what the one before it has made and it has not yet used.
    struct Stage final
    {
        explicit Stage(Inflater::Format format) : inflater(format) {}
        Inflater inflater;
        QByteArray pending;
        qsizetype used = 0;
        bool inputEnded = false;  // the stage before has ended
        bool inputFailed = false; // the stage before has failed
    };

    Status pull(size_t stage, QByteArrayView &input, qsizetype maxOutput, QByteArray &out);

    std::vector<std::unique_ptr<Stage>> m_stages; // the last coding applied first
    QString m_error;
};

} // namespace mirelo
