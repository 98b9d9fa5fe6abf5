#include "textdecoder.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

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
    const bool gbk = qstricmp(ucnv_getName(m_converter.get(), &status), "GB18030") == 0;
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
    const char *source = bytes.data();
    const char *const sourceEnd = source + bytes.size();
    auto *target = reinterpret_cast<UChar *>(out.data()) + start;
    UErrorCode status = U_ZERO_ERROR;
    for (;;) {
        auto *const begin = reinterpret_cast<UChar *>(out.data());
        ucnv_toUnicode(m_converter.get(), &target, begin + out.size(), &source, sourceEnd, nullptr, last, &status);
        if (status != U_BUFFER_OVERFLOW_ERROR)
            break;
        status = U_ZERO_ERROR;
        const qsizetype written = target - begin;
        out.resize(out.size() * 2);
        target = reinterpret_cast<UChar *>(out.data()) + written;
    }
    out.truncate(target - reinterpret_cast<const UChar *>(out.constData()));
    return U_SUCCESS(status);
}

bool TextDecoder::exists(const char *converter)
{
    return TextDecoder(converter).isValid();
}

} // namespace mirelo
