#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "sync/contracts/sync_v5_contract_exception.h"

namespace vellumby {

// The shapes of every message exchanged with the account server's sync API.
//
// `validate` checks a decoded JSON object against the rules of one message kind
// and raises `SyncV5ContractException` at the first rule that fails. Nothing here
// keeps state.
namespace SyncV5Contract {

using Json = nlohmann::ordered_json;

inline constexpr std::int64_t schemaVersion = 2;
inline constexpr std::size_t maxMutationsPerPush = 50;
inline constexpr std::size_t maxChangesPerMutation = 100;
inline constexpr std::size_t maxBootstrapEntities = 500;
inline constexpr std::size_t maxBatchBytes = 4'194'304;
inline constexpr std::size_t maxMutationBytes = 1'048'576;
inline constexpr std::size_t maxPayloadBytes = 262'144;
inline constexpr std::uint64_t maxAttachmentBytes = 67'108'864;

// The message kinds that `validate` knows: "sync_state", "push_request",
// "mutation_result", "pull_page", "bootstrap_page", "conflict",
// "conflict_resolution", "tombstone", "error_response",
// "attachment_allocate_request", "attachment_allocate_response",
// "personal_replacement_entity".
const std::vector<std::string_view>& kinds();

// Returns when the message satisfies every rule of its kind; raises
// `SyncV5ContractException` at the first rule that fails, and
// "unknown_fixture_kind" (field: the kind) for a kind it does not know.
void validate(const QString& kind, const Json& message);

// The server error codes that an error object may carry, in their fixed order.
const std::vector<std::string_view>& serverErrorCodes();
// Whether the server must flag the code as retryable (false for unknown codes).
bool isRetryableServerErrorCode(std::string_view code);

// The number of UTF-8 bytes of the canonical JSON text of a value (writeCanonicalJson);
// raises "invalid_type" for a value that the canonical form cannot hold.
std::size_t canonicalSize(const Json& value);

// The instant form YYYY-MM-DDTHH:MM:SS.mmmZ of a time, in UTC, with anything
// below a millisecond dropped towards the past.
QString canonicalUtcInstant(const QDateTime& time);
QString canonicalUtcInstantOfEpochMs(std::int64_t epochMs);
template <class Duration>
QString canonicalUtcInstant(std::chrono::sys_time<Duration> time) {
    return canonicalUtcInstantOfEpochMs(
        std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count());
}

}  // namespace SyncV5Contract

}  // namespace vellumby
