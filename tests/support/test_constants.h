#pragma once

#include <QString>
#include <QtGlobal>
#include <string>

// The identifiers and instants that tests share. Wire-level tests use the std::string forms,
// database tests the QString forms.
namespace vellumby::test {

// The signed-in account of the fake account server and its bearer token.
inline const std::string kAccount = "a0000000-0000-4000-8000-000000000001";
inline const std::string kToken = "token-one";
// A second account with its own token.
inline const std::string kOtherAccount = "a0000000-0000-4000-8000-000000000002";
inline const std::string kOtherToken = "token-two";

inline const std::string kDeviceId = "d0000000-0000-4000-8000-000000000001";
inline const std::string kPersonId = "8d3e1f6a-2b4c-4d5e-8f7a-9b0c1d2e3f4a";
inline const std::string kMutationId = "6e7f8091-a2b3-4c4d-9e5f-607182930a4b";
inline const std::string kAttachmentId = "9c8b7a65-4d3e-4f21-8a0b-1c2d3e4f5a6b";
inline const std::string kOperationId = "3b4c5d6e-7f80-4912-a3b4-c5d6e7f80912";

// Wire instants.
inline const std::string kAt = "2024-05-01T09:00:00.000Z";
inline const std::string kLater = "2024-05-01T09:30:00.000Z";

// Scope UUIDs of the database tests.
inline const QString kAccountUuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
inline const QString kProfileUuid = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// The fixed "now" of store tests: 2024-03-05T10:15:30.123Z.
inline constexpr qint64 kFixedNowMs = 1709633730123;

}  // namespace vellumby::test
