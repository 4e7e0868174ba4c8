/*
 * Builds the exact text of a replacement request, and proves that a saved text is one this code
 * would write again. The writer puts down a fixed head, appends entities separated by commas, and
 * closes the text when it is finished; the request then shares that string unchanged. Reading a
 * saved body runs the other way: a filtered parse re-encodes each entity into a running digest, a
 * fresh writer rebuilds the head from the decoded values, and both are compared with the given
 * bytes. A flag carried from writer to request records whether that comparison has succeeded for
 * the current text.
 */
#include "data/sync/personal_replacement_request.h"

#include <QThreadPool>

#include "data/sync/streaming_sha256.h"
#include "domain/repositories/repository_scope.h"
#include "sync/contracts/sync_v5_contract.h"
#include "sync/contracts/sync_v5_value_forms.h"
#include "utils/errors.h"
#include "utils/format_error.h"
#include "utils/json_text.h"

namespace vellumby {

QThreadPool& personalReplacementWorkPool() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;  // kept for the process's life
        // With a single thread, jobs given to this pool run one at a time, so a long one holds up
        // those behind it.
        made->setMaxThreadCount(1);
        return made;
    }();
    return *pool;
}

namespace {

using Json = PersonalReplacementRequest::Json;

QString canonicalId(const QString& id) { return RepositoryScope::onlineAccount(id).uuid(); }

ArgumentError overLimit(std::size_t size) {
    return ArgumentError(QStringLiteral("entities"),
                         QStringLiteral("Personal replacement exceeds the HTTP body limit"),
                         QString::number(size));
}

// The text of a JSON value as the body's writer spells it.
std::string encoded(const Json& value) {
    // The JSON library's dump throws on text that is not valid UTF-8; the caller gets that as an
    // argument error about the entities.
    try {
        return value.dump();
    } catch (const nlohmann::json::exception&) {
        throw ArgumentError(QStringLiteral("entities"),
                            QStringLiteral("must hold only texts of valid UTF-8"));
    }
}

}  // namespace

// Both ids are canonicalised in the initialiser list, so a bad id is reported before a bad
// generation.
PersonalReplacementRequest::Writer::Writer(const QString& confirmedAccountId,
                                           std::int64_t expectedGeneration,
                                           const QString& operationId)
    : confirmedAccountId_(canonicalId(confirmedAccountId)),
      operationId_(canonicalId(operationId)),
      expectedGeneration_(expectedGeneration) {
    // The upper bound is one below the largest 64-bit value, so the generation plus one still fits
    // the type.
    if (expectedGeneration < 0 || expectedGeneration > kMaxExpectedGeneration) {
        throw ArgumentError(QStringLiteral("expectedGeneration"),
                            QStringLiteral("must be between 0 and %1").arg(kMaxExpectedGeneration),
                            QString::number(expectedGeneration));
    }
    // Room for the largest body: the text never moves (nor is held twice) while it grows, and
    // room not written yet takes no memory.
    text_.reserve(kMaxBodyBytes);
    // The members before the entities, as the whole object would be written.
    text_ += "{\"schema_version\":" + encoded(SyncV5Contract::schemaVersion) +
             ",\"confirmed_account_id\":" + encoded(confirmedAccountId_.toStdString()) +
             ",\"operation_id\":" + encoded(operationId_.toStdString()) +
             ",\"expected_generation\":" + encoded(expectedGeneration_) + ",\"entities\":[";
}

// The offset is taken after the comma, so it points at the entity's own first byte. With a head of
// 200 bytes and a first entity of 10, the offsets are 200 and then 211. New text has not been read
// back, so the flag is dropped.
std::size_t PersonalReplacementRequest::Writer::append(const Json& entity) {
    if (!empty_) text_ += ',';
    empty_ = false;
    readsBack_ = false;
    const std::size_t at = text_.size();
    text_ += encoded(entity);
    return at;
}

std::size_t PersonalReplacementRequest::Writer::find(std::string_view text,
                                                     std::size_t from) const {
    return text_.find(text, from);
}

void PersonalReplacementRequest::Writer::overwrite(std::size_t offset, std::string_view text) {
    // Written as a subtraction so that a huge offset cannot overflow a sum. In a body of 100
    // bytes, 36 bytes at offset 90 are refused because only 10 remain.
    if (offset > text_.size() || text.size() > text_.size() - offset) {
        throw ArgumentError(QStringLiteral("offset"), QStringLiteral("is outside the body"),
                            QString::number(offset));
    }
    // This must come before the replacement, since it looks at the old bytes as well as the new
    // ones.
    if (readsBack_ &&
        !(SyncV5ValueForms::isUuid(text) &&
          SyncV5ValueForms::isUuid(std::string_view(text_).substr(offset, text.size()))))
        readsBack_ = false;
    text_.replace(offset, text.size(), text);
}

void PersonalReplacementRequest::Writer::checkReadsBack() {
    // The text as `finish` ends it, for the time of the check.
    text_ += "]}";
    // On failure the closing bytes are taken off again before the error goes on, so the text is
    // open for further entities either way.
    try {
        readBack(text_);
    } catch (...) {
        text_.resize(text_.size() - 2);
        readsBack_ = false;
        throw;
    }
    text_.resize(text_.size() - 2);
    readsBack_ = true;
}

// The two closing bytes count towards the limit: 33,554,430 bytes of open text just fit, one more
// does not.
void PersonalReplacementRequest::Writer::checkLimit() const {
    if (finishedSize() > kMaxBodyBytes) throw overLimit(finishedSize());
}

// The limit is checked before anything changes, so a body that is too large leaves the writer as
// it was. Only the constructor writes the head, so another request needs a new writer.
PersonalReplacementRequest PersonalReplacementRequest::Writer::finish() {
    checkLimit();
    text_ += "]}";
    auto body = std::make_shared<const std::string>(std::move(text_));
    // A string that was moved from has unspecified content, so it is emptied explicitly.
    text_.clear();
    empty_ = true;
    return PersonalReplacementRequest(confirmedAccountId_, operationId_, expectedGeneration_,
                                      std::move(body), std::exchange(readsBack_, false));
}

// The writer is constructed before the entities are looked at, so errors in the ids or the
// generation come first.
PersonalReplacementRequest::PersonalReplacementRequest(const QString& confirmedAccountId,
                                                       const Json& entities,
                                                       std::int64_t expectedGeneration,
                                                       const QString& operationId)
    : PersonalReplacementRequest(
          written(Writer(confirmedAccountId, expectedGeneration, operationId), entities)) {}

PersonalReplacementRequest PersonalReplacementRequest::written(Writer writer,
                                                               const Json& entities) {
    // Looping over a JSON object would visit its member values, so anything but a list has to stop
    // here.
    if (!entities.is_array())
        throw ArgumentError(QStringLiteral("entities"), QStringLiteral("must be a list"));
    for (const Json& entity : entities) writer.append(entity);
    return writer.finish();
}

PersonalReplacementRequest PersonalReplacementRequest::fromEncodedBody(const std::string& body) {
    return fromEncodedBody(std::make_shared<const std::string>(body));
}

PersonalReplacementRequest PersonalReplacementRequest::fromEncodedBody(
    std::shared_ptr<const std::string> shared) {
    // This reads the text before the pointer is moved into the request. The ids and generation
    // come from the rebuilt head, which has been found equal to the body's own.
    const Writer writer = readBack(*shared);
    return PersonalReplacementRequest(writer.confirmedAccountId_, writer.operationId_,
                                      writer.expectedGeneration_, std::move(shared), true);
}

PersonalReplacementRequest::Writer PersonalReplacementRequest::readBack(std::string_view body) {
    if (body.size() > kMaxBodyBytes)
        throw FormatError(QStringLiteral("Replacement body is too large"));
    // The entities are checked and re-encoded as the parser completes each one, then left
    // out of the decoded value; the re-encoding is compared through its digest.
    bool inEntities = false;
    bool entitiesSeen = false;
    std::string key;
    std::exception_ptr entityFailure;
    StreamingSha256 reencoded;
    std::size_t reencodedSize = 0;
    // The first failure is kept instead of thrown, and later entities are then skipped. It is
    // thrown again only after the outer object has passed its checks, so a malformed request is
    // reported ahead of a bad entity.
    const auto check = [&](Json& entity) {
        if (entityFailure) return;
        try {
            if (!entity.is_object())
                throw FormatError(QStringLiteral("Invalid saved replacement entity"));
            SyncV5Contract::validate(QStringLiteral("personal_replacement_entity"), entity);
            const std::string text = encoded(entity);
            // An encoded object has at least two bytes, so a size of zero means that no entity
            // came before. Entities of 10 and 12 bytes add up to 23 with their comma.
            if (reencodedSize != 0) {
                reencoded.addData(",", 1);
                ++reencodedSize;
            }
            reencoded.addData(text.data(), qint64(text.size()));
            reencodedSize += text.size();
        } catch (...) {
            entityFailure = std::current_exception();
        }
    };
    // Depth 1 is directly inside the root object and depth 2 holds the elements of its lists.
    // Anything nested deeper is kept, so an element is complete when its end event arrives.
    const json_text::ParseFilter filter = [&](int depth, Json::parse_event_t event, Json& parsed) {
        using Event = Json::parse_event_t;
        if (depth == 1 && event == Event::key) {
            key = parsed.get<std::string>();
        } else if (depth == 1 && event == Event::array_start && key == "entities") {
            // Only the first list under this key is taken. A repeated one would leave text that
            // the re-encoding does not cover, so the body could not match.
            inEntities = !entitiesSeen;
            entitiesSeen = true;
        } else if (depth == 1 && event == Event::array_end) {
            inEntities = false;
        } else if (depth == 2 && inEntities &&
                   (event == Event::object_end || event == Event::array_end ||
                    event == Event::value)) {
            check(parsed);
            // Returning false makes the parser drop the element, so the decoded list stays empty
            // however many entities there are.
            return false;
        }
        return true;
    };
    Json decoded = json_text::parseFiltered(body, kMaxBodyBytes, filter);
    const FormatError invalid(QStringLiteral("Invalid saved replacement request"));
    if (!decoded.is_object() || decoded.size() != 5) throw invalid;
    for (const char* name : {"schema_version", "confirmed_account_id", "operation_id",
                             "expected_generation", "entities"}) {
        if (!decoded.contains(name)) throw invalid;
    }
    const Json& schema = decoded["schema_version"];
    if (!schema.is_number_integer() || schema.get<std::int64_t>() != 2 ||
        !decoded["confirmed_account_id"].is_string() || !decoded["operation_id"].is_string() ||
        !decoded["expected_generation"].is_number_integer() || !decoded["entities"].is_array()) {
        throw invalid;
    }
    // The signed read below would wrap for a larger unsigned value, so it is refused first.
    if (decoded["expected_generation"].is_number_unsigned() &&
        decoded["expected_generation"].get<std::uint64_t>() >
            std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        throw invalid;
    }
    if (entityFailure) std::rethrow_exception(entityFailure);
    // The writer spells the head from the decoded values, so an id not in canonical form in the
    // body shows up as a difference.
    Writer writer(QString::fromStdString(decoded["confirmed_account_id"].get<std::string>()),
                  decoded["expected_generation"].get<std::int64_t>(),
                  QString::fromStdString(decoded["operation_id"].get<std::string>()));
    const std::string& head = writer.text_;
    // A head of 200 bytes, 23 bytes of entities and the two closing bytes make 225.
    const std::size_t size = head.size() + reencodedSize + 2;
    if (size > kMaxBodyBytes) throw overLimit(size);
    const FormatError changed(QStringLiteral("Saved replacement encoding changed"));
    // The size is compared first; once it is equal, the positions used for the tail and the middle
    // lie inside the body.
    if (body.size() != size || body.compare(0, head.size(), head) != 0 ||
        body.compare(body.size() - 2, 2, "]}") != 0) {
        throw changed;
    }
    StreamingSha256 saved;
    // Only the bytes between head and tail are hashed, the same stretch the re-encoding covers.
    saved.addData(body.data() + head.size(), qint64(reencodedSize));
    if (saved.result() != reencoded.result()) throw changed;
    return writer;
}

// Each call parses the whole body again; nothing is cached.
PersonalReplacementRequest::Json PersonalReplacementRequest::toJson() const {
    return json_text::parse(std::string_view(*body_), kMaxBodyBytes);
}

}  // namespace vellumby
