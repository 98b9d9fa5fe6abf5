#include "inflater.h"

#include <zlib.h>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// What one coding of a list hands the next at a time.
constexpr qsizetype StagePieceBytes = 64 * 1024;

// The two bytes that open a zlib stream: deflate, a window of at most
// 32 KiB, and a check that makes the pair a multiple of 31.
bool isZlibHeader(QByteArrayView first)
{
    const auto cmf = uchar(first[0]);
    const auto flg = uchar(first[1]);
    return (cmf & 0x0F) == Z_DEFLATED && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
}

} // namespace

struct Inflater::Stream final
{
    z_stream z{};
    bool open = false;
};

Inflater::Inflater(Format format)
    : m_stream(std::make_unique<Stream>())
    , m_format(format)
{
}

Inflater::~Inflater()
{
    if (m_stream->open)
        inflateEnd(&m_stream->z);
}

// A deflate stream is raw when its first two bytes are no zlib header.
bool Inflater::open(QByteArrayView firstBytes)
{
    int windowBits = 15 + 32; // a gzip or a zlib header, told apart by the stream itself
    if (m_format == Format::Deflate)
        windowBits = isZlibHeader(firstBytes) ? 15 : -15;
    m_stream->open = inflateInit2(&m_stream->z, windowBits) == Z_OK;
    if (!m_stream->open)
        m_error = u"cannot start decompressing"_s;
    return m_stream->open;
}

Inflater::Status Inflater::inflate(QByteArrayView input, qsizetype maxOutput, QByteArray &out, qsizetype &consumed)
{
    consumed = 0;
    if (!m_error.isEmpty()) {
        out.clear();
        return Status::Error;
    }
    if (!m_stream->open) {
        if (m_format == Format::Deflate && m_firstByte.size() + input.size() < 2) {
            m_firstByte += input; // its kind is told by two bytes
            consumed = input.size();
            out.clear();
            return Status::NeedInput;
        }
        const QByteArray first = m_firstByte + input.first(std::min(input.size(), 2 - m_firstByte.size()));
        if (!open(first)) {
            out.clear();
            return Status::Error;
        }
    }
    out.resize(maxOutput);
    qsizetype produced = 0;
    if (!m_firstByte.isEmpty()) {
        // One byte, taken in whole: it cannot make output on its own.
        qsizetype used = 0;
        const Status status = run(std::exchange(m_firstByte, QByteArray()), out.data(), maxOutput, used, produced);
        if (status == Status::Error || status == Status::End) {
            out.truncate(produced);
            return status;
        }
    }
    qsizetype made = 0;
    const Status status = run(input, out.data() + produced, maxOutput - produced, consumed, made);
    out.truncate(produced + made);
    return status;
}

Inflater::Status Inflater::run(QByteArrayView input, char *out, qsizetype room, qsizetype &consumed, qsizetype &produced)
{
    z_stream &z = m_stream->z;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
    z.avail_in = uInt(input.size());
    z.next_out = reinterpret_cast<Bytef *>(out);
    z.avail_out = uInt(room);
    const int result = ::inflate(&z, Z_NO_FLUSH);
    consumed = input.size() - qsizetype(z.avail_in);
    produced = room - qsizetype(z.avail_out);
    switch (result) {
    case Z_STREAM_END:
        return Status::End;
    case Z_OK:
        return z.avail_out == 0 ? Status::OutputFull : Status::NeedInput;
    case Z_BUF_ERROR: // no progress possible: the input is used up
        return Status::NeedInput;
    default:
        m_error = u"the body does not decompress: %1"_s.arg(z.msg ? QString::fromLatin1(z.msg) : QString::number(result));
        return Status::Error;
    }
}

std::unique_ptr<ContentDecoder> ContentDecoder::create(const QByteArrayList &headerValues, QString &error)
{
    error.clear();
    std::vector<Inflater::Format> applied;
    for (const QByteArray &value : headerValues) {
        for (const QByteArray &item : value.split(',')) {
            const QByteArray coding = item.trimmed().toLower();
            if (coding.isEmpty() || coding == "identity")
                continue;
            if (coding == "gzip" || coding == "x-gzip") {
                applied.push_back(Inflater::Format::Gzip);
            } else if (coding == "deflate") {
                applied.push_back(Inflater::Format::Deflate);
            } else {
                error = u"unknown content encoding \"%1\""_s.arg(QString::fromLatin1(item.trimmed()));
                return nullptr;
            }
        }
    }
    if (applied.size() > size_t(MaxCodings)) {
        error = u"more than %1 content encodings"_s.arg(MaxCodings);
        return nullptr;
    }
    if (applied.empty())
        return nullptr;
    std::unique_ptr<ContentDecoder> decoder(new ContentDecoder);
    for (auto format = applied.crbegin(); format != applied.crend(); ++format)
        decoder->m_stages.push_back(std::make_unique<Stage>(*format));
    return decoder;
}

ContentDecoder::Status ContentDecoder::decode(QByteArrayView input, qsizetype maxOutput, QByteArray &out, qsizetype &consumed)
{
    const qsizetype given = input.size();
    const Status status = pull(m_stages.size() - 1, input, maxOutput, out);
    consumed = given - input.size();
    return status;
}

// Output of the given stage, its input pulled from the stage before as it
// needs it. Data before a fault in an earlier stage is used up before the
// fault is told, so that it counts the same however the input was cut.
ContentDecoder::Status ContentDecoder::pull(size_t index, QByteArrayView &input, qsizetype maxOutput, QByteArray &out)
{
    Stage &stage = *m_stages[index];
    if (index == 0) {
        qsizetype consumed = 0;
        const Status status = stage.inflater.inflate(input, maxOutput, out, consumed);
        input = input.sliced(consumed);
        if (status == Status::Error)
            m_error = stage.inflater.errorString();
        return status;
    }
    out.clear();
    for (;;) {
        const QByteArrayView pending = QByteArrayView(stage.pending).sliced(stage.used);
        if (!pending.isEmpty()) {
            qsizetype consumed = 0;
            const Status status = stage.inflater.inflate(pending, maxOutput, out, consumed);
            stage.used += consumed;
            if (status == Status::Error)
                m_error = stage.inflater.errorString();
            if (status != Status::NeedInput)
                return status;
            if (!out.isEmpty())
                return Status::OutputFull; // hand it over; the caller calls again
        }
        if (stage.inputFailed)
            return Status::Error;
        if (stage.inputEnded)
            return Status::NeedInput; // the data ends inside this coding
        stage.used = 0;
        const Status before = pull(index - 1, input, StagePieceBytes, stage.pending);
        stage.inputFailed = before == Status::Error;
        stage.inputEnded = before == Status::End;
        if (before == Status::NeedInput && stage.pending.isEmpty())
            return Status::NeedInput;
    }
}

} // namespace mirelo
