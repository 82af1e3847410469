// JSON text from the service, the metadata cache and the library files.
#include "FuzzSupport.h"
#include "Base/Exceptions.h"
#include "Lib/JsonText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const QByteArray bytes = FuzzBytes(Data, Size);
    const QString text = JsonText::Utf8ToText(bytes);
    try {
        const TJsonValue value = ParseJson(text);
        // What the writer makes, the parser reads back to the same text.
        const QString written = JsonText::WriteValue(value);
        const QString again = JsonText::WriteValue(ParseJson(written));
        if (again != written)
            FuzzFail(QStringLiteral("writer and parser disagree: ") + written + QStringLiteral(" -> ") + again);
    } catch (const Exception&) {
    }
    qint64 i = 0;
    double d = 0;
    JsonText::ReadInteger(text, i);
    JsonText::ReadFloat(text, d);
    try {
        JsonTextToDateTime(text);
    } catch (const Exception&) {
    }
    return 0;
}
