#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/fake_account_server/fake_server_json.h"

namespace vellumby::test {

// The two forms of an entity payload: what a client pushes (the synced fields) and what the
// server hands out in ledger upserts and bootstrap pages (plus created_at and updated_at).
enum class FakePayloadForm { push, replica };

bool fakeIsEntityType(const std::string& type);
// The synced fields of an entity type, in the order of the protocol's table; empty for an unknown
// type.
const std::vector<std::string>& fakePushPayloadKeys(const std::string& type);
// The first key anywhere inside a value that no payload may carry.
std::optional<std::string> fakeForbiddenKey(const FakeJson& value);

// Checks an entity payload: forbidden keys, the closed key set of the form, and the value
// forms of its fields. Throws FakeServerError 400 "validation_error" naming the field.
void fakeCheckPayload(const std::string& type, const FakeJson& payload, FakePayloadForm form);

// Checks that every human-entered name of a live payload (page titles, category and tag names,
// person aliases) keeps something once normalized to its comparison key. Throws FakeServerError
// 400 "validation_error" naming the field.
void fakeCheckTitleKeys(const std::string& type, const FakeJson& payload);

}  // namespace vellumby::test
