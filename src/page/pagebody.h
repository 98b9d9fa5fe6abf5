#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace mirelo {

// The bytes of a page as they arrived, kept in pieces of at most ChunkBytes
// so that a large body can be decoded and released piece by piece: a page
// at the size cap then never needs its bytes and its whole text at once.
class PageBody final
{
public:
    static constexpr qsizetype ChunkBytes = qsizetype(1) << 20;

    PageBody() = default;
    explicit PageBody(QByteArrayView bytes) { append(bytes); }

    void append(QByteArrayView bytes);
    void clear();
    // Gives back the room kept for growth: once the body is complete, it
    // takes the memory its size says.
    void squeeze();

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }

    const QList<QByteArray> &chunks() const { return m_chunks; }
    // Removes and returns the first piece; the body shrinks by its size.
    QByteArray takeFirstChunk();

    // The whole body in one array: for small bodies and tests.
    QByteArray toByteArray() const;

    friend bool operator==(const PageBody &a, const PageBody &b) { return a.toByteArray() == b.toByteArray(); }

private:
    QList<QByteArray> m_chunks;
    qsizetype m_size = 0;
};

} // namespace mirelo
