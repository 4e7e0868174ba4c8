#include "ui/sync/sync_conflicts_page.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>
#include <array>

#include "domain/sync/sync_conflict_errors.h"
#include "ui/app/theme.h"
#include "ui/app/translation_service.h"
#include "ui/errors/user_facing_error.h"
#include "utils/date_formatter.h"
#include "utils/errors.h"
#include "utils/utf8_text.h"
#include "widgets/app_bar.h"
#include "widgets/buttons.h"
#include "widgets/field_scroll_area.h"
#include "widgets/material_icon.h"
#include "widgets/navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/wrapped_text_view.h"

namespace vellumby {

namespace {

Q_LOGGING_CATEGORY(lcConflicts, "vellumby.sync.conflicts")

// The labels of the kinds, by the kind's position.
constexpr std::array<const char*, 3> kKindKeys = {
    "sync_conflicts.kinds.edit_edit",
    "sync_conflicts.kinds.edit_delete",
    "sync_conflicts.kinds.create_create_journal",
};

struct EntityLabel {
    const char* entityType;
    const char* key;
};

constexpr std::array<EntityLabel, 7> kEntityLabels = {{
    {"document", "sync_conflicts.entities.document"},
    {"note", "sync_conflicts.entities.note"},
    {"person", "sync_conflicts.entities.person"},
    {"person_event", "sync_conflicts.entities.person"},
    {"category", "sync_conflicts.entities.category"},
    {"attachment", "sync_conflicts.entities.attachment"},
    {"attachment_link", "sync_conflicts.entities.attachment"},
}};

// The column of cards is at most this wide on a wide window.
constexpr int kMaxColumnWidth = 760;
// The dialog's content is about this wide where the window allows.
constexpr int kDialogContentWidth = 512;
// The least of the notes and versions a dialog in a short window keeps in view above its
// decisions (the rest scrolls).
constexpr int kShortDialogLeastContent = 64;

QString text(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

QLabel* wrappedLabel(QWidget* parent, theme::TextRole role = theme::TextRole::body) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    theme::setTextRole(label, role);
    return label;
}

QString payloadJsonText(const std::optional<nlohmann::ordered_json>& payload) {
    return payload ? sync_conflict_texts::payloadText(*payload) : QStringLiteral("null");
}

// One side of a conflict on a shaded panel: the side's name and time, the payload as JSON
// (or the delete), and one line per journal note of that side.
class VersionPreview : public QFrame {
public:
    explicit VersionPreview(QWidget* parent) : QFrame(parent) {
        setObjectName(QStringLiteral("sync-conflict-version"));
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QStringLiteral("QFrame#sync-conflict-version { background: %1;"
                                     " border-radius: 12px; }")
                          .arg(QColor::fromRgba(theme::kField).name()));
        heading_ = wrappedLabel(this, theme::TextRole::secondary);
        // A value longer than the panel's line (a name of one long word, an id) neither
        // widens the card nor is cut at its edge: it breaks inside itself.
        body_ = new WrappedTextView(this);
        body_->setObjectName(QStringLiteral("sync-conflict-payload"));
        notes_ = new QVBoxLayout();
        notes_->setContentsMargins(0, 0, 0, 0);
        notes_->setSpacing(2);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 10, 12, 10);
        layout->setSpacing(6);
        layout->addWidget(heading_);
        layout->addWidget(body_);
        layout->addLayout(notes_);
    }

    void showSide(const QString& label, const QDateTime& instant,
                  const SyncConflictVersion& version, const QList<SyncConflictJournalNote>& notes) {
        heading_->setText(label + QStringLiteral(" · ") +
                          sync_conflict_texts::formatInstant(instant, translations().locale()));
        if (version.isDelete()) {
            body_->setFont(font());
            body_->setPlainText(text("common.delete"));
        } else {
            body_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
            body_->setPlainText(payloadJsonText(version.payload()));
        }
        body_->updateGeometry();
        while (QLayoutItem* item = notes_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const SyncConflictJournalNote& note : notes) {
            QLabel* line = wrappedLabel(this);
            line->setTextFormat(Qt::PlainText);
            line->setText(QStringLiteral("• ") + sync_conflict_texts::noteText(note));
            notes_->addWidget(line);
        }
    }

private:
    QLabel* heading_;
    WrappedTextView* body_;
    QVBoxLayout* notes_;
};

// Both sides of a conflict, this device's first.
class PlaintextPreview : public QWidget {
public:
    explicit PlaintextPreview(QWidget* parent)
        : QWidget(parent), local_(new VersionPreview(this)), server_(new VersionPreview(this)) {
        local_->setProperty("side", QStringLiteral("local"));
        server_->setProperty("side", QStringLiteral("server"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        layout->addWidget(local_);
        layout->addWidget(server_);
    }

    void showRecord(const SyncConflictRecord& record) {
        local_->showSide(text("sync_conflicts.local_version"), record.localChangedAt, record.local,
                         record.localNotes);
        server_->showSide(text("sync_conflicts.server_version"), record.serverChangedAt,
                          record.server, record.serverNotes);
    }

private:
    VersionPreview* local_;
    VersionPreview* server_;
};

// The width the dialog's content gets in the window of `widget`.
int contentWidth(const QWidget* widget) {
    const QWidget* window = widget->window();
    return window && window != widget
               ? qBound(120, Dialog::contentWidthIn(window->width()), kDialogContentWidth)
               : kDialogContentWidth;
}

// The dialog's scrolling content: about kDialogContentWidth wide, and as tall as its content
// at the width it gets, up to what the window leaves.
class DialogScroll : public FieldScrollArea {
public:
    explicit DialogScroll(QWidget* parent) : FieldScrollArea(parent) {
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFrameShape(QFrame::NoFrame);
    }

    // The card is as tall as its hint: the hint's height is the one at the width the window
    // leaves the content (the dialog's and the card's margins off).
    QSize sizeHint() const override {
        return QSize(kDialogContentWidth, heightForWidth(contentWidth(this)));
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        QWidget* content = widget();
        int height = 0;
        if (content) {
            const int inner = width - verticalScrollBar()->sizeHint().width();
            height = content->hasHeightForWidth() ? content->heightForWidth(inner)
                                                  : content->sizeHint().height();
        }
        const int available = window() ? qMax(160, window()->height() - 280) : 420;
        return qMin(height, available) + 2;
    }
};

QString noteRowText(const SyncConflictJournalNote& note) {
    // A row is one line: line breaks become spaces and a long note ends in an ellipsis (the
    // whole note is its tool tip).
    QString line = sync_conflict_texts::noteText(note);
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line;
}

// A note's row: a check box whose one line is cut with an ellipsis to the width the row gets,
// so that a long note never widens the dialog's content past its view.
class NoteRow : public QCheckBox {
public:
    NoteRow(QString line, QWidget* parent) : QCheckBox(parent), line_(std::move(line)) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        elide();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QCheckBox::resizeEvent(event);
        elide();
    }
    void changeEvent(QEvent* event) override {
        QCheckBox::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) elide();
    }

private:
    // The room of the text: the row's width less what the box, its spacing and the margins
    // take.
    int room() const {
        QStyleOptionButton option;
        initStyleOption(&option);
        const QSize box = style()->sizeFromContents(QStyle::CT_CheckBox, &option,
                                                    QSize(0, fontMetrics().height()), this);
        return std::max(0, width() - box.width());
    }
    void elide() {
        // A button reads "&" as the mark of its shortcut key: the note's own are doubled.
        const auto cut = [this](int width) {
            QString shown = fontMetrics().elidedText(line_, Qt::ElideRight, width);
            return shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
        };
        // The row measures its label by the label's bounding box, which can be a pixel wider
        // than the advance the cut was made for: the cut is made shorter until the row holds it.
        for (int room = this->room();; --room) {
            if (const QString shown = cut(room); shown != text()) setText(shown);
            if (room <= 0 || sizeHint().width() <= width()) break;
        }
    }

    QString line_;
};

}  // namespace

namespace sync_conflict_texts {

QString kindKey(SyncConflictKind kind) { return QString::fromLatin1(kKindKeys[size_t(kind)]); }

QString entityLabel(const QString& entityType) {
    for (const EntityLabel& entry : kEntityLabels) {
        if (entityType == QLatin1String(entry.entityType)) return text(entry.key);
    }
    return i18n::tr(QStringLiteral("sync_conflicts.entities.default"), {{"type", entityType}});
}

QString entityLabel(const SyncConflictRecord& record) {
    const auto isTask = [](const SyncConflictVersion& version) {
        if (!version.payload() || !version.payload()->is_object()) return false;
        const auto kind = version.payload()->find("kind");
        return kind != version.payload()->end() && kind->is_string() &&
               kind->get<std::string>() == "task";
    };
    if (record.entityType == QLatin1String("note") &&
        (isTask(record.local) || isTask(record.server)))
        return text("sync_conflicts.entities.task");
    return entityLabel(record.entityType);
}

QString formatInstant(const QDateTime& instant, const QString& localeName) {
    if (!instant.isValid()) return QString();
    const QDateTime local = instant.toLocalTime();
    return DateFormatter::formatSkeleton(local.date(), QStringLiteral("yMd"), localeName) +
           QLatin1Char(' ') + DateFormatter::formatTime(local);
}

QString noteText(const SyncConflictJournalNote& note) {
    if (!note.payload.is_object()) return QString();
    for (const char* key : {"content", "raw_content"}) {
        const auto found = note.payload.find(key);
        if (found != note.payload.end() && found->is_string())
            return textFromUtf8(found->get<std::string>());
    }
    return QString();
}

QString payloadText(const nlohmann::ordered_json& payload) {
    return QString::fromStdString(
        payload.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace sync_conflict_texts

// One conflict: its kind, entity and both sides, with the button that opens the decision.
class SyncConflictCard : public QFrame {
public:
    SyncConflictCard(SyncConflictRecord record, std::shared_ptr<SyncConflictsRepository> repository,
                     QWidget* parent)
        : QFrame(parent), record_(std::move(record)), repository_(std::move(repository)) {
        setProperty("variant", QStringLiteral("card"));
        setObjectName(QStringLiteral("sync-conflict-") + record_.conflictId);
        auto* icon = new MaterialIcon(QStringLiteral("compare_arrows"), 22, this);
        icon->setColour(QColor::fromRgba(theme::kPrimary));
        kind_ = new QLabel(this);
        kind_->setWordWrap(true);
        theme::setTextRole(kind_, theme::TextRole::title);
        pending_ = new QLabel(this);
        pending_->setObjectName(QStringLiteral("sync-conflict-pending"));
        pending_->setStyleSheet(
            QStringLiteral("QLabel { background: %1; color: %2; border-radius: 12px;"
                           " padding: 3px 10px; font-weight: 600; }")
                .arg(QColor::fromRgba(theme::kTonal).name(),
                     QColor::fromRgba(theme::kOnTonal).name()));
        auto* heading = new QHBoxLayout();
        heading->setSpacing(8);
        heading->addWidget(icon);
        heading->addWidget(kind_, 1);
        // The chip stands under the kind (beside it, a long kind would not fit a narrow window).
        auto* chipRow = new QHBoxLayout();
        chipRow->setContentsMargins(icon->sizeHint().width() + 8, 0, 0, 0);
        chipRow->addWidget(pending_);
        chipRow->addStretch(1);
        entity_ = wrappedLabel(this, theme::TextRole::secondary);
        preview_ = new PlaintextPreview(this);
        resolve_ = makeButton(ButtonStyle::tonal, QString(), this);
        resolve_->setObjectName(QStringLiteral("resolve-sync-conflict-") + record_.conflictId);
        connect(resolve_, &QPushButton::clicked, this, [this] { openDialog(); });
        auto* actions = new QHBoxLayout();
        actions->addStretch(1);
        actions->addWidget(resolve_);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 14, 16, 14);
        layout->setSpacing(10);
        layout->addLayout(heading);
        layout->addLayout(chipRow);
        layout->addWidget(entity_);
        layout->addWidget(preview_);
        layout->addLayout(actions);
        render();
    }

    void setRecord(SyncConflictRecord record) {
        record_ = std::move(record);
        render();
        if (dialog_) dialog_->setRecord(record_);
    }

    // The conflict left the list (decided, or gone with the account's replaced data): its open
    // decision closes, since nothing is left for it to decide.
    void closeDecision() {
        if (dialog_) dialog_->finish(QVariant());
    }

    void render() {
        kind_->setText(i18n::tr(sync_conflict_texts::kindKey(record_.kind)));
        pending_->setText(text("sync_conflicts.pending"));
        pending_->setVisible(record_.resolutionPending);
        entity_->setText(sync_conflict_texts::entityLabel(record_));
        preview_->showRecord(record_);
        resolve_->setText(text("sync_conflicts.resolve"));
        resolve_->setEnabled(!record_.resolutionPending);
    }

private:
    QCoro::Task<void> openDialog() {
        QPointer<SyncConflictCard> self(this);
        auto* dialog = new SyncConflictResolutionDialog(this, record_, repository_);
        dialog_ = dialog;
        const QVariant answer = co_await dialog->run();
        if (!self || !isVisible() || !answer.toBool()) co_return;
        showSnackBar(this, SnackBarMessage{.text = text("sync_conflicts.queued"),
                                           .key = QStringLiteral("sync-conflict-queued")});
    }

    SyncConflictRecord record_;
    std::shared_ptr<SyncConflictsRepository> repository_;
    // The open decision, which follows the live record.
    QPointer<SyncConflictResolutionDialog> dialog_;
    QLabel* kind_;
    QLabel* pending_;
    QLabel* entity_;
    PlaintextPreview* preview_;
    QPushButton* resolve_;
};

SyncConflictResolutionDialog::SyncConflictResolutionDialog(
    QWidget* context, SyncConflictRecord record,
    std::shared_ptr<SyncConflictsRepository> repository)
    : Dialog(context, text("sync_conflicts.choose_version"), ModalCard::Content::fitted),
      record_(std::move(record)),
      repository_(std::move(repository)) {
    setObjectName(QStringLiteral("sync-conflict-dialog-") + record_.conflictId);
    // Every server note starts selected, no local note.
    for (const SyncConflictJournalNote& note : record_.serverNotes)
        serverNoteIds_.insert(note.entityId);

    scroll_ = new DialogScroll(card());
    auto* scrolled = new QWidget();
    scrolled_ = new QVBoxLayout(scrolled);
    scrolled_->setContentsMargins(0, 0, 0, 0);
    scrolled_->setSpacing(body()->spacing());
    scroll_->setWidget(scrolled);
    body()->addWidget(scroll_);
    showContent();

    // The actions stand at the end of one row, or of more rows where the window is narrow.
    auto* actions = new QWidget(card());
    actionBox_ = actions;
    actionGrid_ = new QGridLayout(actions);
    actionGrid_->setContentsMargins(0, 0, 0, 0);
    actionGrid_->setSpacing(8);
    actionGrid_->setColumnStretch(0, 1);
    body()->addWidget(actions);

    const bool journal = record_.kind == SyncConflictKind::createCreateJournal;
    QPushButton* cancel = makeButton(ButtonStyle::text, text("common.cancel"), actions);
    cancel->setObjectName(QStringLiteral("conflict-cancel"));
    connect(cancel, &QPushButton::clicked, this, [this] { finish(QVariant()); });
    actions_.append(cancel);
    struct Choice {
        const char* key;
        const char* name;
        SyncConflictResolution resolution;
        ButtonStyle style;
    };
    const std::array<Choice, 3> choices = {{
        {"sync_conflicts.keep_server", "conflict-keep-server", SyncConflictResolution::keepServer,
         ButtonStyle::text},
        {"sync_conflicts.use_local", "conflict-use-local", SyncConflictResolution::useLocal,
         ButtonStyle::text},
        {"sync_conflicts.merge_selected", "conflict-manual-merge",
         SyncConflictResolution::mergePlaintextNotes, ButtonStyle::filled},
    }};
    for (const Choice& choice : choices) {
        if (choice.resolution == SyncConflictResolution::mergePlaintextNotes && !journal) continue;
        // A decision closes the dialog only once it is stored. Two to a row on a narrow
        // window, a long label wraps inside its button.
        QPushButton* button = makeWrappingButton(choice.style, text(choice.key), actions);
        button->setObjectName(QString::fromLatin1(choice.name));
        const SyncConflictResolution resolution = choice.resolution;
        connect(button, &QPushButton::clicked, this, [this, resolution] { resolve(resolution); });
        actions_.append(button);
    }
    for (QPushButton* action : actions_) action->setAutoDefault(false);
    placeActions();
    render();
}

void SyncConflictResolutionDialog::placeActions() {
    // Below the content, or, in a short window, at the end of what scrolls: stacked one above
    // the other on a narrow window, they would leave the conflict itself no room.
    const bool low = window() && window()->height() < ModalCard::kShortWindowHeight;
    QBoxLayout* holder = low ? scrolled_ : body();
    if (holder->indexOf(actionBox_) < 0) {
        (low ? body() : scrolled_)->removeWidget(actionBox_);
        holder->addWidget(actionBox_);
        actionBox_->show();
    }
    // All on one row where they fit, else two to a row, else one to a row where a word of a
    // label is wider than half the row.
    const int room = contentWidth(this);
    int needed = 0;
    bool halves = true;
    for (QPushButton* action : actions_) {
        needed += action->sizeHint().width() + 8;
        halves = halves && action->minimumSizeHint().width() <= (room - 8) / 2;
    }
    const int columns = needed <= room ? int(actions_.size()) : halves ? 2 : 1;
    if (actionGrid_->count() > 0 && columns == actionColumns_) return;
    actionColumns_ = columns;
    for (QPushButton* action : actions_) actionGrid_->removeWidget(action);
    for (int index = 0; index < int(actions_.size()); ++index)
        actionGrid_->addWidget(actions_[index], index / columns, index % columns + 1);
}

void SyncConflictResolutionDialog::resizeEvent(QResizeEvent* event) {
    Dialog::resizeEvent(event);
    // The content may take more of a taller window, and the actions more rows of a narrower.
    placeActions();
    fitContent();
}

void SyncConflictResolutionDialog::fitContent() {
    // The card takes its height from its hint, which a wrapped text does not follow: the
    // content's height at the width it gets is made the least the scroll area takes. In a short
    // window the decisions keep their height instead, and the content scrolls in what is left.
    const int height = scroll_->heightForWidth(contentWidth(scroll_));
    const bool low = window() && window()->height() < ModalCard::kShortWindowHeight;
    scroll_->setMinimumHeight(low ? qMin(height, kShortDialogLeastContent) : height);
}

void SyncConflictResolutionDialog::setRecord(SyncConflictRecord record) {
    const auto ids = [](const QList<SyncConflictJournalNote>& notes) {
        QSet<QString> result;
        for (const SyncConflictJournalNote& note : notes) result.insert(note.entityId);
        return result;
    };
    const QSet<QString> shownServer = ids(record_.serverNotes);
    const QSet<QString> server = ids(record.serverNotes);
    const QSet<QString> local = ids(record.localNotes);
    serverNoteIds_.intersect(server);
    serverNoteIds_.unite(server - shownServer);
    localNoteIds_.intersect(local);
    record_ = std::move(record);
    showContent();
}

void SyncConflictResolutionDialog::showContent() {
    const int scrolled = scroll_->verticalScrollBar()->value();
    noteRows_.clear();
    if (content_) {
        scrolled_->removeWidget(content_);
        delete content_;
    }
    content_ = buildContent();
    scrolled_->insertWidget(0, content_);
    scroll_->verticalScrollBar()->setValue(scrolled);
    fitContent();
    render();
}

QWidget* SyncConflictResolutionDialog::buildContent() {
    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel* local = wrappedLabel(content);
    local->setText(i18n::tr(QStringLiteral("sync_conflicts.local_copy"),
                            {{"version", QString::number(record_.baseServerVersion)},
                             {"time", sync_conflict_texts::formatInstant(
                                          record_.localChangedAt, translations().locale())}}));
    layout->addWidget(local);
    QLabel* server = wrappedLabel(content);
    server->setText(i18n::tr(QStringLiteral("sync_conflicts.server_copy"),
                             {{"version", QString::number(record_.currentServerVersion)},
                              {"time", sync_conflict_texts::formatInstant(
                                           record_.serverChangedAt, translations().locale())}}));
    layout->addWidget(server);

    if (record_.kind == SyncConflictKind::createCreateJournal) {
        const auto heading = [&](const char* key) {
            QLabel* label = wrappedLabel(content, theme::TextRole::secondary);
            label->setText(text(key));
            layout->addSpacing(4);
            layout->addWidget(label);
        };
        heading("sync_conflicts.server_notes");
        for (const SyncConflictJournalNote& note : record_.serverNotes)
            addNoteRow(layout, note, true);
        heading("sync_conflicts.local_notes");
        for (const SyncConflictJournalNote& note : record_.localNotes)
            addNoteRow(layout, note, false);
    } else {
        QLabel* unavailable = wrappedLabel(content, theme::TextRole::secondary);
        unavailable->setObjectName(QStringLiteral("conflict-merge-unavailable"));
        unavailable->setText(text("sync_conflicts.merge_unavailable"));
        layout->addSpacing(4);
        layout->addWidget(unavailable);
    }

    errorLabel_ = wrappedLabel(content, theme::TextRole::error);
    errorLabel_->setObjectName(QStringLiteral("conflict-resolution-error"));
    layout->addSpacing(4);
    layout->addWidget(errorLabel_);
    layout->addStretch(1);
    return content;
}

QCheckBox* SyncConflictResolutionDialog::addNoteRow(QVBoxLayout* layout,
                                                    const SyncConflictJournalNote& note,
                                                    bool server) {
    auto* row = new NoteRow(noteRowText(note), layout->parentWidget());
    row->setObjectName((server ? QStringLiteral("server-note-") : QStringLiteral("local-note-")) +
                       note.entityId);
    row->setProperty("noteId", note.entityId);
    row->setToolTip(sync_conflict_texts::noteText(note));
    QSet<QString>& selection = server ? serverNoteIds_ : localNoteIds_;
    row->setChecked(selection.contains(note.entityId));
    const QString id = note.entityId;
    connect(row, &QCheckBox::toggled, this, [&selection, id](bool checked) {
        if (checked) {
            selection.insert(id);
        } else {
            selection.remove(id);
        }
    });
    layout->addWidget(row);
    noteRows_.append(row);
    return row;
}

void SyncConflictResolutionDialog::render() {
    QList<QWidget*> controls;
    for (QPushButton* action : actions_) controls << action;
    for (QCheckBox* row : noteRows_) controls << row;
    for (QWidget* control : controls) {
        if (keyboardControls_.contains(control)) continue;
        keyboardControls_ << control;
        keyboards_.emplace_back(control);
    }
    // The dialog holds the keyboard while the control the user decided from steps aside (Qt
    // would hand it on to a note's box, where Space changes what the next decision keeps).
    for (KeyboardReturn& keyboard : keyboards_) keyboard.setEnabled(!busy_, this);
    errorLabel_->setText(error_.value_or(QString()));
    errorLabel_->setVisible(error_.has_value());
}

QCoro::Task<void> SyncConflictResolutionDialog::resolve(SyncConflictResolution resolution) {
    if (busy_) co_return;
    QPointer<SyncConflictResolutionDialog> self(this);
    busy_ = true;
    error_.reset();
    render();
    const std::shared_ptr<SyncConflictsRepository> repository = repository_;
    const QString conflictId = record_.conflictId;
    const QSet<QString> local = localNoteIds_;
    const QSet<QString> server = serverNoteIds_;
    std::optional<QString> failure;
    try {
        co_await repository->resolve(conflictId, resolution, local, server);
    } catch (const ConflictResolutionInProgress&) {
        failure = userFacingErrorForCode(QStringLiteral("version_conflict")).message();
    } catch (const std::exception& error) {
        qCWarning(lcConflicts) << "the decision about conflict" << conflictId
                               << "was not stored:" << error.what();
        failure = userFacingErrorForCode(std::nullopt).message();
    }
    // A dialog closed meanwhile shows nothing more.
    if (!self || !isVisible()) co_return;
    if (!failure) {
        finish(true);
        co_return;
    }
    busy_ = false;
    error_ = failure;
    render();
}

SyncConflictsPage::SyncConflictsPage(std::shared_ptr<SyncConflictsRepository> repository,
                                     QWidget* parent)
    : QWidget(parent),
      repository_(std::move(repository)),
      appBar_(new AppBar(QString(), this)),
      body_(new QStackedWidget(this)) {
    if (!repository_)
        throw ArgumentError(QStringLiteral("repository"), QStringLiteral("is missing"));
    setObjectName(QStringLiteral("sync-conflicts-page"));
    setAutoFillBackground(true);

    loading_ = new QWidget(body_);
    auto* loadingLayout = new QVBoxLayout(loading_);
    loadingLayout->addWidget(new Spinner(32, loading_), 0, Qt::AlignCenter);
    const auto centred = [this](const QString& name) {
        auto* label = new QLabel(body_);
        label->setObjectName(name);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setContentsMargins(24, 24, 24, 24);
        theme::setTextRole(label, theme::TextRole::secondary);
        return label;
    };
    loadError_ = centred(QStringLiteral("sync-conflicts-load-error"));
    empty_ = centred(QStringLiteral("sync-conflicts-empty"));

    // The decisions take the keyboard; the list is no stop of its own.
    list_ = new FieldScrollArea(body_);
    list_->setObjectName(QStringLiteral("sync-conflicts-list"));
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* listContent = new QWidget();
    auto* centring = new QHBoxLayout(listContent);
    centring->setContentsMargins(16, 16, 16, 16);
    auto* column = new QWidget(listContent);
    column->setMaximumWidth(kMaxColumnWidth);
    cardColumn_ = new QVBoxLayout(column);
    cardColumn_->setContentsMargins(0, 0, 0, 0);
    cardColumn_->setSpacing(12);
    cardColumn_->addStretch(1);
    // The column takes the width up to its maximum; what is left goes to both sides.
    centring->addStretch(1);
    centring->addWidget(column, 100);
    centring->addStretch(1);
    list_->setWidget(listContent);

    body_->addWidget(loading_);
    body_->addWidget(loadError_);
    body_->addWidget(empty_);
    body_->addWidget(list_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(appBar_);
    layout->addWidget(body_, 1);

    connect(&translations(), &TranslationService::localeChanged, this,
            &SyncConflictsPage::retranslate);
    retranslate();

    QPointer<SyncConflictsPage> self(this);
    subscription_ = repository_->watchUnresolved().listen(
        [self](const QList<SyncConflictRecord>& records) {
            if (self) self->onList(records);
        },
        [self](std::exception_ptr error) {
            if (self) self->onError(error);
        });
}

SyncConflictsPage::~SyncConflictsPage() { subscription_.cancel(); }

void SyncConflictsPage::onList(const QList<SyncConflictRecord>& records) {
    state_ = State::listed;
    records_ = records;
    render();
}

void SyncConflictsPage::onError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        qCWarning(lcConflicts) << "the conflicts could not be listed:" << failure.what();
    } catch (...) {
        qCWarning(lcConflicts) << "the conflicts could not be listed";
    }
    state_ = State::failed;
    render();
}

void SyncConflictsPage::retranslate() {
    appBar_->setTitle(text("sync_conflicts.title"));
    loadError_->setText(text("sync_conflicts.load_error"));
    empty_->setText(text("sync_conflicts.empty"));
    for (SyncConflictCard* card : std::as_const(cards_)) card->render();
}

void SyncConflictsPage::render() {
    if (state_ == State::loading) {
        body_->setCurrentWidget(loading_);
        return;
    }
    if (state_ == State::failed) {
        body_->setCurrentWidget(loadError_);
        return;
    }
    // The cards follow the list: gone conflicts lose theirs, the others keep theirs (and the
    // scroll position) with the new values, in the list's order.
    QSet<QString> listed;
    for (const SyncConflictRecord& record : std::as_const(records_))
        listed.insert(record.conflictId);
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (listed.contains(it.key())) {
            ++it;
            continue;
        }
        it.value()->closeDecision();
        cardColumn_->removeWidget(it.value());
        delete it.value();
        it = cards_.erase(it);
    }
    QWidget* column = cardColumn_->parentWidget();
    for (qsizetype index = 0; index < records_.size(); ++index) {
        const SyncConflictRecord& record = records_[index];
        SyncConflictCard* card = cards_.value(record.conflictId);
        if (card) {
            card->setRecord(record);
        } else {
            card = new SyncConflictCard(record, repository_, column);
            cards_.insert(record.conflictId, card);
        }
        if (cardColumn_->indexOf(card) != int(index)) {
            cardColumn_->removeWidget(card);
            cardColumn_->insertWidget(int(index), card);
        }
    }
    body_->setCurrentWidget(records_.isEmpty() ? static_cast<QWidget*>(empty_) : list_);
}

QCoro::Task<void> openSyncConflictsPage(QWidget* context,
                                        std::shared_ptr<SyncConflictsRepository> repository) {
    Navigator* navigator = Navigator::of(context);
    if (!navigator || !repository) {
        qCWarning(lcConflicts) << "the conflicts page has nowhere to open";
        co_return;
    }
    auto* page = new SyncConflictsPage(std::move(repository));
    co_await navigator->push(page);
}

}  // namespace vellumby
