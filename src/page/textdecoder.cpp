#include "textdecoder.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace mirelo {

namespace {

// ICU's own substitute callback gives U+001A for a single bad byte in many
// sets; a browser shows U+FFFD.
void writeReplacementCharacter(const void *, UConverterToUnicodeArgs *args, const char *, int32_t,
                               UConverterCallbackReason reason, UErrorCode *status)
{
    if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR)
        return;
    static const UChar replacement = 0xFFFD;
    *status = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

// GBK as browsers read it: the single byte 0x80 is the euro sign, which
// ICU's GB18030 does not know.
void writeEuroOrReplacementCharacter(const void *context, UConverterToUnicodeArgs *args, const char *codeUnits,
                                     int32_t length, UConverterCallbackReason reason, UErrorCode *status)
{
    if ((reason == UCNV_UNASSIGNED || reason == UCNV_ILLEGAL || reason == UCNV_IRREGULAR) && length == 1
        && codeUnits[0] == '\x80') {
        static const UChar euro = 0x20AC;
        *status = U_ZERO_ERROR;
        ucnv_cbToUWriteUChars(args, &euro, 1, 0, status);
        return;
    }
    writeReplacementCharacter(context, args, codeUnits, length, reason, status);
}

// Widens the run of ASCII bytes at the start of bytes into dst, sixteen at a
// time where it can, and answers its length.
qsizetype widenAscii(QByteArrayView bytes, char16_t *dst)
{
    constexpr qsizetype Block = 16;
    const char *const src = bytes.data();
    qsizetype done = 0;
    for (; bytes.size() - done >= Block; done += Block) {
        std::array<uchar, Block> narrow;
        std::memcpy(narrow.data(), src + done, Block);
        uchar units = 0;
        for (const uchar c : narrow)
            units |= c;
        if (units >= 0x80)
            break;
        std::array<char16_t, Block> wide;
        for (qsizetype i = 0; i < Block; ++i)
            wide[i] = narrow[i];
        std::memcpy(dst + done, wide.data(), sizeof wide);
    }
    for (; done < bytes.size() && uchar(src[done]) < 0x80; ++done)
        dst[done] = char16_t(src[done]);
    return done;
}

// Where the next run of at least 32 ASCII bytes from a position starts; the
// end of bytes when there is none.
qsizetype nextLongAsciiRun(QByteArrayView bytes, qsizetype from)
{
    constexpr qsizetype LongRun = 32;
    qsizetype run = 0;
    for (qsizetype i = from; i < bytes.size(); ++i) {
        run = uchar(bytes[i]) < 0x80 ? run + 1 : 0;
        if (run == LongRun)
            return i + 1 - LongRun;
    }
    return bytes.size();
}

} // namespace

void TextDecoder::Closer::operator()(UConverter *converter) const
{
    ucnv_close(converter);
}

TextDecoder::TextDecoder(const char *converter, InvalidBytes invalid)
{
    UErrorCode status = U_ZERO_ERROR;
    m_converter.reset(ucnv_open(converter, &status));
    if (U_FAILURE(status)) {
        m_converter.reset();
        return;
    }
    const char *const name = ucnv_getName(m_converter.get(), &status);
    const bool gbk = qstricmp(name, "GB18030") == 0;
    m_utf8 = qstricmp(name, "UTF-8") == 0;
    if (invalid == InvalidBytes::Replace)
        ucnv_setToUCallBack(m_converter.get(), gbk ? writeEuroOrReplacementCharacter : writeReplacementCharacter,
                            nullptr, nullptr, nullptr, &status);
    else
        ucnv_setToUCallBack(m_converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
}

TextDecoder::~TextDecoder() = default;

bool TextDecoder::decode(QByteArrayView bytes, QString &out, bool last)
{
    if (!m_converter)
        return false;
    // No character set gives more UTF-16 units than bytes, but for the
    // replacement of a sequence cut off at the very end.
    const qsizetype start = out.size();
    out.resize(start + bytes.size() + 16);
    qsizetype written = start;
    bool ok = true;
    if (m_utf8) {
        // In UTF-8 an ASCII byte is a character of its own and never part of
        // another: a run of them between characters is widened here. ICU
        // reads the rest up to and including the first byte of the next long
        // run, which settles any sequence it holds; short runs between
        // characters are left to it, as a call for each would cost more.
        qsizetype at = 0;
        while (ok && at < bytes.size()) {
            UErrorCode status = U_ZERO_ERROR;
            if (ucnv_toUCountPending(m_converter.get(), &status) == 0) {
                const qsizetype run = widenAscii(bytes.sliced(at), reinterpret_cast<char16_t *>(out.data()) + written);
                at += run;
                written += run;
                if (at == bytes.size())
                    break;
            }
            const qsizetype next = std::min(nextLongAsciiRun(bytes, at) + 1, bytes.size());
            ok = convert(bytes.sliced(at, next - at), out, written, last && next == bytes.size());
            at = next;
        }
        if (ok && last)
            ok = convert({}, out, written, true);
    } else {
        ok = convert(bytes, out, written, last);
    }
    out.truncate(written);
    return ok;
}

bool TextDecoder::convert(QByteArrayView bytes, QString &out, qsizetype &written, bool last)
{
    const char *source = bytes.data();
    const char *const sourceEnd = source + bytes.size();
    UErrorCode status = U_ZERO_ERROR;
    for (;;) {
        auto *const begin = reinterpret_cast<UChar *>(out.data());
        UChar *target = begin + written;
        ucnv_toUnicode(m_converter.get(), &target, begin + out.size(), &source, sourceEnd, nullptr, last, &status);
        written = target - begin;
        if (status != U_BUFFER_OVERFLOW_ERROR)
            break;
        status = U_ZERO_ERROR;
        out.resize(out.size() * 2);
    }
    return U_SUCCESS(status);
}

bool TextDecoder::exists(const char *converter)
{
    return TextDecoder(converter).isValid();
}

} // namespace mirelo
