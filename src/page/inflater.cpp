#include "inflater.h"

#include <zlib.h>

namespace mirelo {

struct Inflater::Stream final
{
    z_stream z{};
    bool open = false;
};

Inflater::Inflater()
    : m_stream(std::make_unique<Stream>())
{
    // 15 + 32: a gzip or a zlib header, told apart by the stream itself.
    m_stream->open = inflateInit2(&m_stream->z, 15 + 32) == Z_OK;
    if (!m_stream->open)
        m_error = QStringLiteral("cannot start decompressing");
}

Inflater::~Inflater()
{
    if (m_stream->open)
        inflateEnd(&m_stream->z);
}

Inflater::Status Inflater::inflate(QByteArrayView input, qsizetype maxOutput, QByteArray &out, qsizetype &consumed)
{
    consumed = 0;
    out.resize(maxOutput);
    if (!m_stream->open)
        return Status::Error;
    z_stream &z = m_stream->z;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
    z.avail_in = uInt(input.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(maxOutput);
    const int result = ::inflate(&z, Z_NO_FLUSH);
    consumed = input.size() - qsizetype(z.avail_in);
    out.truncate(maxOutput - qsizetype(z.avail_out));
    switch (result) {
    case Z_STREAM_END:
        return Status::End;
    case Z_OK:
        return z.avail_out == 0 ? Status::OutputFull : Status::NeedInput;
    case Z_BUF_ERROR: // no progress possible: the input is used up
        return Status::NeedInput;
    default:
        m_error = QStringLiteral("the body does not decompress: %1")
                          .arg(z.msg ? QString::fromLatin1(z.msg) : QString::number(result));
        return Status::Error;
    }
}

} // namespace mirelo
