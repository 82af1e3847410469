/*
 * Wraps a parsed metadata document so that its common text fields read as empty instead of
 * raising, and checks that downloaded metadata is one whole JSON object before anything keeps it.
 */
#include "Service/Meta/Translator.h"

#include "Service/Errors.h"

TMetaTranslator::TMetaTranslator(const QString& JSON) : Raw(ParseJson(JSON)) {
    // Text the parser does not take for a document becomes empty data, so later reads of Raw find
    // nothing rather than fail.
    if (!Raw.IsDocument())
        Raw = TJsonValue(TJSONVariantData());
    RawObject = SafeJsonData(Raw, jvObject);
}

QString TMetaTranslator::Text(const QString& Member) const {
    return RawObject.GetValueCopyDefault(Member, TJsonValue(QString())).AsString();
}

QString TMetaTranslator::GetName() const { return Text(QStringLiteral("name")); }
QString TMetaTranslator::GetDescription() const { return Text(QStringLiteral("description")); }
QString TMetaTranslator::GetVersion() const { return Text(QStringLiteral("version")); }

void CheckMetaDocument(const QString& JSON, const QString& Name) {
    bool complete = false;
    const TJsonValue document = ParseJson(JSON, complete);
    // A cut-off answer may still parse in part; complete is false then, and the document is
    // refused even if what was read looks like an object.
    if (!complete || SafeJsonData(document, jvObject).VKind() != jvObject)
        throw EInvalidJsonFormatException(
            QStringLiteral("Описание «%1», полученное с сервера, повреждено или обрезано. Попробуйте ещё раз "
                           "позже; если ошибка повторится, сообщите о ней в поддержку.")
                .arg(Name));
}
