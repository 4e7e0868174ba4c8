#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "domain/entities/category_record.h"
#include "utils/stream.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vellumby {

class CategoriesRepository;
class Dialog;
class Spinner;

// The colours offered for a category, in their order.
inline const QStringList kCategorySwatches = {
    QStringLiteral("#F44336"), QStringLiteral("#E91E63"), QStringLiteral("#FF9800"),
    QStringLiteral("#FF5722"), QStringLiteral("#FFEB3B"), QStringLiteral("#FFC107"),
    QStringLiteral("#8BC34A"), QStringLiteral("#4CAF50"), QStringLiteral("#009688"),
    QStringLiteral("#00BCD4"), QStringLiteral("#2196F3"), QStringLiteral("#3F51B5"),
    QStringLiteral("#673AB7"), QStringLiteral("#9C27B0"), QStringLiteral("#795548"),
    QStringLiteral("#607D8B"), QStringLiteral("#9E9E9E"), QStringLiteral("#000000")};

// The colour of a new category, and of one without a colour.
inline const QString kDefaultCategoryColor = QStringLiteral("#9E9E9E");

// The most categories the page lets the user create.
inline constexpr int kMaxCategories = 4;

// A category's colour text ("#" and hexadecimal digits) as an opaque colour: the lowest 24
// bits of the number after the first "#"; grey #9E9E9E for none or a text that does not
// read.
QColor parseCategoryColor(const std::optional<QString>& text);

// What the user is told of a failed category action: a name that another category has by
// that name, anything else as userErrorMessage tells it (a refused linked delete by its code,
// where a validation error reads as a reference conflict; a change too large to synchronize;
// otherwise the generic retryable failure).
QString categoryErrorMessage(const std::exception& error);

// What the category dialog answers: the trimmed name (not empty) and the colour text.
struct CategoryDraft {
    QString name;
    QString color;
};

// The category dialog ("category-dialog"): the name ("category-name") and the 18 swatches
// ("category-color-" and the colour text); saving ("save-category") is possible only with a
// name. Answers none when cancelled or dismissed.
Dialog* makeCategoryDialog(QWidget* context, const std::optional<CategoryRecord>& category);
QCoro::Task<std::optional<CategoryDraft>> showCategoryDialog(
    QWidget* context, std::optional<CategoryRecord> category);

// The page on which the user manages the task categories of the open scope, in this device's
// order: one card each ("category-" and the id) with a handle ("category-handle") that reorders
// it when dragged, or with Up and Down while it has the keyboard, the colour, the name, an edit
// ("edit-category-" and the id) and a delete button ("delete-category-" and the id); the add button
// ("add-category") creates one while there are fewer than four. It follows the categories query and
// writes through the repository and the delete action it is given; each outcome is told in a snack
// bar.
class RepositoryCategorySettingsPage : public QWidget {
    Q_OBJECT
public:
    using DeleteAction = std::function<QCoro::Task<void>(QString id)>;
    using IdSource = std::function<QString()>;

    RepositoryCategorySettingsPage(std::shared_ptr<CategoriesRepository> repository,
                                   DeleteAction deleteAction, IdSource newId,
                                   QWidget* parent = nullptr);

    // The latest list of the query, or none before the first (and after a failure).
    const std::optional<QList<CategoryRecord>>& categories() const { return categories_; }
    QPushButton* addButton() const { return add_; }

    // Creates (none) or edits a category through the dialog. The edit of a category that
    // another device deleted while the dialog was open becomes a new category.
    QCoro::Task<void> edit(std::optional<CategoryRecord> category);
    // Asks, then deletes the category.
    QCoro::Task<void> remove(CategoryRecord category);
    // Moves the card at `oldIndex` to the slot `newIndex` (counted before it is taken out).
    QCoro::Task<void> reorder(int oldIndex, int newIndex);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void renderList();
    void placeAddButton();
    // The room around and between the parts of the cards for the page's width: less in a
    // narrow window, so that a name keeps room beside its handle, colour and two buttons.
    void fitCardsToWidth();
    int slotAt(int y) const;

    std::shared_ptr<CategoriesRepository> repository_;
    DeleteAction deleteAction_;
    IdSource newId_;
    std::optional<QList<CategoryRecord>> categories_;
    // The categories the cards show.
    QList<CategoryRecord> shown_;
    Subscription subscription_;

    QWidget* body_;
    Spinner* loading_;
    QWidget* empty_;
    QWidget* list_;
    QVBoxLayout* cards_;
    QWidget* dropLine_;
    QPushButton* add_;
    std::optional<int> dragging_;
    // The category whose handle takes the keyboard back once its cards are made anew (moved
    // from the keyboard).
    std::optional<QString> keepHandleOf_;
};

}  // namespace vellumby
