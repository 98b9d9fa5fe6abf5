/*
 * Appends bytes into a list of pieces that each fill to ChunkBytes before the next one starts, and
 * keeps m_size as their total. takeFirstChunk() then hands pieces out one at a time, and
 * toByteArray() joins them only when asked.
 */
#include "pagebody.h"

#include <algorithm>

namespace mirelo {

void PageBody::append(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        if (m_chunks.isEmpty() || m_chunks.last().size() == ChunkBytes) {
            // Past the first piece the page is large: take each piece whole.
            m_chunks.append(QByteArray());
            if (m_chunks.size() > 1)
                m_chunks.last().reserve(ChunkBytes);
        }
        QByteArray &last = m_chunks.last();
        // Takes only what fits in the last piece. For example, with 1000 bytes free and 1500 to
        // append, 1000 bytes go here and the loop opens a new piece for the other 500.
        const qsizetype taken = std::min(bytes.size(), ChunkBytes - last.size());
        last.append(bytes.first(taken));
        bytes = bytes.sliced(taken);
        m_size += taken;
    }
}

void PageBody::clear()
{
    m_chunks.clear();
    m_size = 0;
}

void PageBody::squeeze()
{
    if (!m_chunks.isEmpty())
        m_chunks.last().squeeze();
}

QByteArray PageBody::takeFirstChunk()
{
    if (m_chunks.isEmpty())
        return {};
    QByteArray first = m_chunks.takeFirst();
    m_size -= first.size();
    return first;
}

QByteArray PageBody::toByteArray() const
{
    // A single piece is returned as it is, without joining.
    if (m_chunks.size() == 1)
        return m_chunks.first();
    QByteArray whole;
    whole.reserve(m_size);
    for (const QByteArray &chunk : m_chunks)
        whole.append(chunk);
    return whole;
}

} // namespace mirelo
