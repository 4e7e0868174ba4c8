/*
 * Turns files picked in a dialog, or an image pasted from the clipboard, into pending attachments
 * checked by the policy, with refusals listed beside them. A pick goes through a kind check, sizes
 * from disk, the policy, the reading and the policy again; the two disk steps run on the global
 * thread pool. Between these steps a file is known by its position in the candidate list, which
 * passes through the policy in the name field and becomes the file name again at the end. A pasted
 * image arrives with its bytes, so it meets the policy once.
 */
#include "data/attachments/attachment_input.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QThreadPool>
#include <map>

#include "data/attachments/attachment_file_io.h"
#include "data/attachments/file_dialog_choice.h"
#include "domain/attachments/attachment_policy.h"
#include "image_channel_protocol.h"
#include "utils/type_error.h"

namespace vellumby {

namespace {

// A chosen file on its way through the checks; `pending.name` holds its index while the
// policy walks the list, so that the results map back to the right file.
struct Candidate {
    QString path;
    QString name;
    // Filled in stages: the kind at once, the size after the disk was asked, the bytes after
    // reading. Only the copies that `indexed` makes carry an index as name.
    PendingAttachment pending;
};

// Copies the candidates that `which` lists, each named by its position in `candidates`, not in
// `which`: for {0, 2} the names are "0" and "2". Two picked files with the same file name thus
// stay apart.
QList<PendingAttachment> indexed(const std::vector<Candidate>& candidates,
                                 const std::vector<int>& which) {
    QList<PendingAttachment> files;
    for (int index : which) {
        PendingAttachment file = candidates[size_t(index)].pending;
        file.name = QString::number(index);
        files << file;
    }
    return files;
}

// Gives at most `declared` + 1 bytes, or none when opening or reading fails. The buffer's size is
// an int, so `declared` must stay below 2147483647.
QByteArray readBounded(const QString& path, qint64 declared) {
    try {
        attachment_io::FileHandle file = attachment_io::openRegularForReading(path, true);
        // One byte more than declared shows a file that grew since its size was read.
        QByteArray bytes(int(declared + 1), Qt::Uninitialized);
        // One read may give fewer bytes than asked, so it repeats until the buffer is full or the
        // file ends. With 100 declared, a file cut to 60 gives 60 bytes and one grown to 500 gives
        // 101.
        qint64 held = 0;
        while (held < bytes.size()) {
            const qint64 count = file.read(bytes.data() + held, bytes.size() - held);
            if (count == 0) break;
            held += count;
        }
        bytes.truncate(int(held));
        return bytes;
    } catch (const Error&) {
        // Bytes read before the failure are dropped too, and the other files of the pick are still
        // read.
        return {};
    }
}

}  // namespace

AttachmentInput::AttachmentInput(std::shared_ptr<MethodChannel> imageChannel, Clock clock,
                                 const Translator* translator)
    : imageChannel_(std::move(imageChannel)), clock_(std::move(clock)), translator_(translator) {
    // `pasteImage` calls the clock unchecked, and calling an empty std::function throws.
    if (!clock_) clock_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

QString AttachmentInput::dialogText(const char* key, const char* english) const {
    return translator_ ? translator_->translate(QString::fromLatin1(key))
                       : QString::fromLatin1(english);
}

QString AttachmentInput::nameFilter(bool imagesOnly) const {
    const QStringList extensions =
        imagesOnly ? AttachmentPolicy::imageExtensions() : AttachmentPolicy::allowedExtensions();
    QStringList patterns;
    // Qt takes the patterns from the parentheses, separated by spaces: png and jpg give "Images
    // (*.png *.jpg)".
    for (const QString& extension : extensions) patterns << QStringLiteral("*.") + extension;
    const QString name =
        imagesOnly
            ? dialogText("home.knowledge_base_page.attachment_manager.picker.images", "Images")
            : dialogText("home.knowledge_base_page.attachment_manager.picker.files", "Attachments");
    return name + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QCoro::Task<AttachmentPickResult> AttachmentInput::pick(AttachmentPickOptions options,
                                                        QWidget* parent) {
    auto* dialog = new QFileDialog(
        parent,
        dialogText("home.knowledge_base_page.attachment_manager.picker.title", "Attach files"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // This only narrows what the dialog offers; `readChosenFiles` checks each kind itself.
    dialog->setNameFilter(nameFilter(options.imagesOnly));
    dialog->setDirectory(file_dialog::startFolder());
    const QStringList chosen = co_await file_dialog::chosenFiles(dialog);
    co_return co_await readChosenFiles(chosen, options);
}

QCoro::Task<AttachmentPickResult> AttachmentInput::readChosenFiles(QStringList paths,
                                                                   AttachmentPickOptions options) {
    if (paths.isEmpty()) co_return AttachmentPickResult::empty();
    std::vector<Candidate> candidates;
    QStringList unsupported;
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        const auto kind = kindFromName(name);
        // Refused by name and without a reason, and never given an index, so the policy does not
        // see it.
        if (!kind || (options.imagesOnly && *kind != AttachmentKind::image)) {
            unsupported << name;
            continue;
        }
        candidates.push_back({path, name, PendingAttachment{name, 0, {}, *kind}});
    }

    // Sizes on disk first: nothing is read for a file that the limits refuse.
    std::function<std::vector<qint64>()> sizing = [candidates] {
        // One entry per candidate, in the same order, since sizes are matched by position. A name
        // without a regular file counts as 0 instead of being left out.
        std::vector<qint64> sizes;
        for (const Candidate& candidate : candidates)
            sizes.push_back(attachment_io::regularFileSize(candidate.path).value_or(0));
        return sizes;
    };
    const std::vector<qint64> sizes =
        co_await attachment_io::offThread(*QThreadPool::globalInstance(), std::move(sizing));
    std::vector<int> all;
    for (size_t i = 0; i < candidates.size(); ++i) {
        candidates[i].pending.sizeBytes = sizes[i];
        all.push_back(int(i));
    }
    const AttachmentPickResult declared = AttachmentPolicy::validateDeclaredSizes(
        indexed(candidates, all), options.existingBytes, options.existingCount);

    std::vector<int> toRead;
    for (const PendingAttachment& file : declared.accepted) toRead.push_back(file.name.toInt());
    // The lambda copies the candidates, so it has to be made after the sizes are filled in: they
    // bound each read.
    std::function<std::vector<QByteArray>()> reading = [candidates, toRead] {
        std::vector<QByteArray> contents;
        for (int index : toRead) {
            const Candidate& candidate = candidates[size_t(index)];
            contents.push_back(readBounded(candidate.path, candidate.pending.sizeBytes));
        }
        return contents;
    };
    const std::vector<QByteArray> contents =
        co_await attachment_io::offThread(*QThreadPool::globalInstance(), std::move(reading));
    // `contents` follows `toRead`, not `candidates`: with {0, 2} to read, contents[1] belongs to
    // candidate 2.
    for (size_t i = 0; i < toRead.size(); ++i)
        candidates[size_t(toRead[i])].pending.bytes = contents[i];
    // Starts again from the same existing totals, as nothing from the first check has been added
    // to them.
    const AttachmentPickResult read = AttachmentPolicy::validateSelection(
        indexed(candidates, toRead), options.existingBytes, options.existingCount);

    // Refused: first the unsupported kinds, then the refusals of either check in pick order.
    AttachmentPickResult result;
    for (const QString& name : unsupported)
        result.rejected << RejectedAttachment{name, std::nullopt};
    // The map sorts by index, which merges both checks into pick order: 3 refused by size and 1
    // after reading come out as 1, 3.
    std::map<int, RejectedAttachment> refused;
    for (const auto* list : {&declared.rejected, &read.rejected}) {
        for (const RejectedAttachment& rejected : *list) {
            const int index = rejected.name.toInt();
            refused[index] = RejectedAttachment{candidates[size_t(index)].name, rejected.reason};
        }
    }
    for (const auto& [index, rejected] : refused) result.rejected << rejected;
    for (const PendingAttachment& file : read.accepted) {
        PendingAttachment accepted = file;
        accepted.name = candidates[size_t(file.name.toInt())].name;
        result.accepted << accepted;
    }
    co_return result;
}

QCoro::Task<AttachmentPickResult> AttachmentInput::pasteImage(qint64 existingBytes,
                                                              int existingCount) {
    const method_codec::Value reply =
        co_await imageChannel_->invokeMethod(QString::fromLatin1(image_channel::kPasteImage));
    // Points into `reply`, which therefore has to outlive every use of the bytes below.
    const method_codec::Value* bytes = reply.find("bytes");
    if (!bytes) co_return AttachmentPickResult::empty();
    QByteArray data;
    if (const auto* array = bytes->get<method_codec::Bytes>()) {
        data = QByteArray(reinterpret_cast<const char*>(array->data()), qsizetype(array->size()));
    } else if (const auto* list = bytes->get<method_codec::List>()) {
        for (const method_codec::Value& item : *list) {
            const auto* number = item.get<std::int64_t>();
            // One item that is not an integer from 0 to 255 discards the whole image. The test
            // comes before the cast to char, which would turn 256 into 0.
            if (!number || *number < 0 || *number > 255) co_return AttachmentPickResult::empty();
            data.append(char(*number));
        }
    } else {
        co_return AttachmentPickResult::empty();
    }
    if (data.isEmpty()) co_return AttachmentPickResult::empty();
    QString extension = QStringLiteral(".png");
    if (const method_codec::Value* given = reply.find("extension")) {
        const auto* text = given->get<std::string>();
        if (!text) throw TypeError(QStringLiteral("The clipboard image's extension is not a text"));
        extension = QString::fromStdString(*text);
    }
    // Only the first dot goes, as the name below adds its own: ".PNG" ends as "png".
    if (const qsizetype dot = extension.indexOf(QLatin1Char('.')); dot >= 0)
        extension.remove(dot, 1);
    extension = extension.toLower();
    PendingAttachment file;
    file.name =
        QStringLiteral("clipboard-") + QString::number(clock_()) + QLatin1Char('.') + extension;
    file.sizeBytes = data.size();
    file.bytes = data;
    file.kind = AttachmentKind::image;
    QList<PendingAttachment> files{file};
    // With a single file no index is needed, so a refusal carries the clipboard name itself.
    co_return AttachmentPolicy::validateSelection(files, existingBytes, existingCount);
}

}  // namespace vellumby
