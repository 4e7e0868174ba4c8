#pragma once

#include <QString>
#include <cstdint>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

class QThreadPool;

namespace vellumby {

// The one thread on which replacement requests are finished, read and written: the large values
// made and freed there reuse one heap, which keeps the process's peak memory low.
QThreadPool& personalReplacementWorkPool();

// One prepared replacement of an account's personal data. The body is encoded once, when
// the request is made, and kept as that text: the same bytes are saved in the journal, sent
// to the server and compared on completion. Its keys keep their order ("schema_version",
// "confirmed_account_id", "operation_id", "expected_generation", "entities"), so the body is
// written by the order-keeping JSON writer, never by the canonical one (which sorts them).
class PersonalReplacementRequest {
public:
    using Json = nlohmann::ordered_json;
    class Writer;

    static constexpr std::int64_t kMaxExpectedGeneration =
        std::numeric_limits<std::int64_t>::max() - 1;
    static constexpr std::size_t kMaxBodyBytes = 33'554'432;  // 32 MiB of UTF-8

    // `entities`: a list of personal replacement entities {entity_type, entity_id, payload}.
    // Both ids are canonicalised (the scope's ArgumentError "must be a canonical UUID"); a
    // generation outside 0..kMaxExpectedGeneration is an ArgumentError naming
    // "expectedGeneration"; a body over the limit is an ArgumentError "Personal replacement
    // exceeds the HTTP body limit".
    PersonalReplacementRequest(const QString& confirmedAccountId, const Json& entities,
                               std::int64_t expectedGeneration, const QString& operationId);

    // Rebuilds a request from a saved body; its re-encoding must be byte-identical
    // (FormatError "Replacement body is too large", "Invalid saved replacement request",
    // "Invalid saved replacement entity", "Saved replacement encoding changed"; the contract's
    // exception for an entity that breaks it). The entities are checked one at a time as they
    // are read, never held as a whole list; the request keeps the given text.
    static PersonalReplacementRequest fromEncodedBody(std::shared_ptr<const std::string> body);
    static PersonalReplacementRequest fromEncodedBody(const std::string& body);

    const QString& confirmedAccountId() const { return confirmedAccountId_; }
    const QString& operationId() const { return operationId_; }
    std::int64_t expectedGeneration() const { return expectedGeneration_; }
    // Whether the body is known to read back as itself (as `fromEncodedBody` checks it): it was
    // read, or read back while it was written (`Writer::checkReadsBack`).
    bool readsBack() const { return readsBack_; }
    // The UTF-8 text of the body.
    const std::string& encodedBody() const { return *body_; }
    // The same text, shared (an upload streams from it while the request may go away).
    const std::shared_ptr<const std::string>& sharedBody() const { return body_; }
    // The body decoded back into a map.
    Json toJson() const;

private:
    static PersonalReplacementRequest written(Writer writer, const Json& entities);
    // The checks of `fromEncodedBody` on a body's text; gives the writer of its head.
    static Writer readBack(std::string_view body);
    PersonalReplacementRequest(QString confirmedAccountId, QString operationId,
                               std::int64_t expectedGeneration,
                               std::shared_ptr<const std::string> body, bool readsBack)
        : confirmedAccountId_(std::move(confirmedAccountId)),
          operationId_(std::move(operationId)),
          expectedGeneration_(expectedGeneration),
          body_(std::move(body)),
          readsBack_(readsBack) {}

    QString confirmedAccountId_;
    QString operationId_;
    std::int64_t expectedGeneration_;
    std::shared_ptr<const std::string> body_;
    bool readsBack_;
};

// Writes a request's body entity by entity, so that the list of entities never exists as a
// whole: the text is the same as the whole body encoded at once.
class PersonalReplacementRequest::Writer {
public:
    // The construction checks of the request's ids and generation.
    Writer(const QString& confirmedAccountId, std::int64_t expectedGeneration,
           const QString& operationId);

    // Appends one entity and gives the offset of its text in the body. ArgumentError for a
    // text that is not valid UTF-8.
    std::size_t append(const Json& entity);
    // The offset of the first `text` at or after `from`, or std::string::npos.
    std::size_t find(std::string_view text, std::size_t from) const;
    // Writes `text` over as many bytes at `offset`: a value of fixed width (an id) set after
    // its entity was written. A body read back before keeps that standing only when both the
    // old and the new text are lower-case canonical UUIDs (an id is checked by its form alone).
    void overwrite(std::size_t offset, std::string_view text);
    // Blocking: reads the text written so far back as the finished body would be
    // (`fromEncodedBody`'s checks, its errors), so that the request made of it need not be read
    // back again. Nothing else may use the writer meanwhile.
    void checkReadsBack();
    // ArgumentError "Personal replacement exceeds the HTTP body limit" when the finished body
    // would be over the limit.
    void checkLimit() const;
    // The request (the limit checked); the writer is empty afterwards.
    PersonalReplacementRequest finish();

private:
    friend class PersonalReplacementRequest;
    std::size_t finishedSize() const { return text_.size() + 2; }

    QString confirmedAccountId_;
    QString operationId_;
    std::int64_t expectedGeneration_;
    std::string text_;
    bool empty_ = true;
    // Whether the text reads back as itself, as last checked.
    bool readsBack_ = false;
};

}  // namespace vellumby
