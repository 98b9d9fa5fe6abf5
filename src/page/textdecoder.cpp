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

// Shift_JIS, EUC-KR and Big5 as browsers read them: a lead byte that makes
// no character with the byte after it is U+FFFD, and that byte, when ASCII,
// is read again as itself. ICU replaces the two bytes as one.
void writeReplacementKeepingAscii(const void *context, UConverterToUnicodeArgs *args, const char *codeUnits,
                                  int32_t length, UConverterCallbackReason reason, UErrorCode *status)
{
    if ((reason == UCNV_UNASSIGNED || reason == UCNV_ILLEGAL || reason == UCNV_IRREGULAR) && length == 2
        && uchar(codeUnits[1]) < 0x80) {
        const UChar replacement[2] = {0xFFFD, UChar(uchar(codeUnits[1]))};
        *status = U_ZERO_ERROR;
        ucnv_cbToUWriteUChars(args, replacement, 2, 0, status);
        return;
    }
    writeReplacementCharacter(context, args, codeUnits, length, reason, status);
}

// The sets whose lead bytes browsers read so, by ICU's names for
// windows-31j, windows-949-2000 and Big5-HKSCS.
bool keepsAsciiAfterLead(const char *name)
{
    for (const char *set : {"ibm-943_P15A-2003", "windows-949-2000", "ibm-1375_P100-2008"}) {
        if (qstricmp(name, set) == 0)
            return true;
    }
    return false;
}

// ISO-8859-16 (WHATWG's index): bytes 0x80 to 0x9F are the C1 controls.
constexpr char16_t Iso885916[128] = {
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087, // 80
    0x0088, 0x0089, 0x008A, 0x008B, 0x008C, 0x008D, 0x008E, 0x008F, // 88
    0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097, // 90
    0x0098, 0x0099, 0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F, // 98
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, // A0
    0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD, 0x017A, 0x017B, // A8
    0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7, // B0
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, // B8
    0x00C0, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7, // C0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, // C8
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, // D0
    0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF, // D8
    0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7, // E0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, // E8
    0x0111, 0x0144, 0x00F2, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x015B, // F0
    0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF, // F8
};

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

// ICU's GB18030 maps A3 A0 to U+E5E5 of the private use area, and nothing
// else to it; browsers (WHATWG) read the pair as the ideographic space.
void readA3A0AsBrowsersDo(QString &text, qsizetype from)
{
    constexpr QChar PrivateUse(0xE5E5);
    for (qsizetype at = QStringView(text).indexOf(PrivateUse, from); at >= 0;
         at = QStringView(text).indexOf(PrivateUse, at + 1))
        text[at] = QChar(0x3000);
}

} // namespace

void TextDecoder::Closer::operator()(UConverter *converter) const
{
    ucnv_close(converter);
}

TextDecoder::TextDecoder(const char *converter, InvalidBytes invalid)
{
    if (qstricmp(converter, "ISO-8859-16") == 0) {
        m_table = Iso885916; // every byte is a character: none to refuse
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    m_converter.reset(ucnv_open(converter, &status));
    if (U_FAILURE(status)) {
        m_converter.reset();
        return;
    }
    const char *const name = ucnv_getName(m_converter.get(), &status);
    m_gb18030 = qstricmp(name, "GB18030") == 0;
    m_utf8 = qstricmp(name, "UTF-8") == 0;
    if (invalid == InvalidBytes::Replace)
        ucnv_setToUCallBack(m_converter.get(),
                            m_gb18030                  ? writeEuroOrReplacementCharacter
                                    : keepsAsciiAfterLead(name) ? writeReplacementKeepingAscii
                                                                : writeReplacementCharacter,
                            nullptr, nullptr, nullptr, &status);
    else
        ucnv_setToUCallBack(m_converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
}

TextDecoder::~TextDecoder() = default;

bool TextDecoder::decode(QByteArrayView bytes, QString &out, bool last)
{
    if (m_table) {
        const qsizetype start = out.size();
        out.resize(start + bytes.size());
        char16_t *dst = reinterpret_cast<char16_t *>(out.data()) + start;
        for (const char byte : bytes)
            *dst++ = uchar(byte) < 0x80 ? char16_t(uchar(byte)) : m_table[uchar(byte) - 0x80];
        return true;
    }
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
    // The pair ends in these bytes, whose 0xA0 is rare in Chinese text.
    if (m_gb18030 && bytes.contains('\xA0'))
        readA3A0AsBrowsersDo(out, start);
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
