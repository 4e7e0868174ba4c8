#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>

#include "domain/entities/private_page_record.h"
#include "domain/repositories/repository_scope.h"
#include "utils/stream.h"

namespace vellumby {

// Lists, opens, saves, checks and deletes the private pages of one scope. Live pages have
// distinct title keys.
class PagesRepository : public ScopedRepository {
public:
    // All live pages by title key.
    virtual Stream<QList<PrivatePageRecord>> watchPages() = 0;
    virtual Stream<std::optional<PrivatePageRecord>> watchPage(QString id) = 0;
    // Creates or replaces one page. A title whose key is empty fails with FormatError; a title
    // whose key another live page has fails with the database's unique-constraint error.
    virtual QCoro::Task<void> savePage(PrivatePageRecord record) = 0;
    // The edit of a page from a screen: `shown` is the page as the screen read it, `edited` the
    // same with the user's changes. Only the title or the content the user changed goes onto
    // the page as it is now (the content as a whole). Gives true when a pull changed the same
    // one too since the screen read it (an account): the edit is based on the version the
    // screen read, for a conflict the user decides. Fails with EntryDeleted, writing nothing,
    // when the page is no longer live; a title fails as in savePage.
    virtual QCoro::Task<bool> updatePage(PrivatePageRecord shown, PrivatePageRecord edited) = 0;
    // Creates `record` (of an id no page has) as a new page, under its title, or under the
    // first free numbered form of it ("<title> (2)", ...) when another live page holds that
    // (as a page that gives way to another device's takes). Gives the page as written.
    virtual QCoro::Task<PrivatePageRecord> addPageUnderFreeTitle(PrivatePageRecord record) = 0;
    // Whether a live page other than `excludingPageId` has the title's key; false for a title
    // without a key.
    virtual QCoro::Task<bool> pageTitleExists(QString title,
                                              std::optional<QString> excludingPageId = {}) = 0;
    // Deletes one live page with its notes, tag links and attachments.
    virtual QCoro::Task<void> deletePage(QString id) = 0;
};

}  // namespace vellumby
