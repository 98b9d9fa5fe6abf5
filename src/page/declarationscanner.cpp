#include "declarationscanner.h"

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

constexpr QStringView Head = u"head";
constexpr QStringView Charset = u"charset";

// Where the name ends: the first ">" or '"' (the value's end), or the second
// "charset" or the "head" that closes the head.
qsizetype nameEnd(QStringView text)
{
    qsizetype end = -1;
    const auto earliest = [&end](qsizetype at) {
        if (at >= 0 && (end < 0 || at < end))
            end = at;
    };
    earliest(text.indexOf(u'>'));
    earliest(text.indexOf(u'"'));
    earliest(text.indexOf(Charset));
    earliest(text.indexOf(Head));
    return end;
}

} // namespace

void DeclarationScanner::feed(QStringView lowerPiece)
{
    if (m_state == State::Done)
        return;
    m_window += lowerPiece;
    for (;;) {
        switch (m_state) {
        case State::SeekHead: {
            const qsizetype head = m_window.indexOf(Head);
            if (head < 0) {
                keepTail(Head.size() - 1);
                return;
            }
            m_window.remove(0, head + Head.size());
            m_state = State::InHead;
            break;
        }
        case State::InHead: {
            // Neither word can overlap the other, so the first one found is
            // the first one there is.
            const qsizetype charset = m_window.indexOf(Charset);
            const qsizetype head = m_window.indexOf(Head);
            if (charset >= 0 && (head < 0 || charset < head)) {
                m_window.remove(0, charset + Charset.size());
                m_state = State::InName;
                break;
            }
            if (head >= 0) { // the head holds no "charset"
                m_state = State::Done;
                m_window.clear();
                return;
            }
            keepTail(Charset.size() - 1);
            return;
        }
        case State::InName: {
            const qsizetype end = nameEnd(m_window);
            if (end < 0) {
                const qsizetype settled = std::max<qsizetype>(0, m_window.size() - (Charset.size() - 1));
                m_name += QStringView(m_window).first(settled);
                m_window.remove(0, settled);
                return;
            }
            m_name += QStringView(m_window).first(end);
            m_window.clear();
            m_result = {m_name, true};
            m_state = State::Done;
            return;
        }
        case State::Done:
            return;
        }
    }
}

void DeclarationScanner::keepTail(qsizetype length)
{
    if (m_window.size() > length)
        m_window.remove(0, m_window.size() - length);
}

CharsetDeclaration DeclarationScanner::finish()
{
    if (m_finished)
        return m_result;
    m_finished = true;
    if (m_state == State::InName) {
        m_name += m_window;
        m_result = {m_name, true};
    }
    m_state = State::Done;
    m_window.clear();
    if (m_result.declared) {
        for (QLatin1StringView word : {"="_L1, " "_L1, "http-equiv"_L1, "Content-Type"_L1, "text/html"_L1, ";"_L1,
                                       "content"_L1})
            m_result.name.remove(word, Qt::CaseInsensitive);
    }
    return m_result;
}

} // namespace mirelo
