#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>
#include <functional>
#include <memory>

#include "models/attachment.h"
#include "platform/method_channel.h"
#include "utils/translator.h"

class QWidget;

namespace vellumby {

struct AttachmentPickOptions {
    qint64 existingBytes = 0;  // the parent's attachments so far
    int existingCount = 0;
    bool imagesOnly = false;
};

// Files picked from disk or pasted from the clipboard, as pending attachments checked against
// the attachment policy. Refusals are part of the result, never errors.
class AttachmentInput {
public:
    // Milliseconds since the epoch (names pasted images); the system clock when empty.
    using Clock = std::function<qint64()>;

    // `translator` gives the file dialog's title and filter names in the app's language (the
    // English ones without it); it outlives the input.
    explicit AttachmentInput(std::shared_ptr<MethodChannel> imageChannel, Clock clock = {},
                             const Translator* translator = nullptr);

    // Opens the platform's file dialog (several files, filtered to the accepted extensions or
    // to images) without blocking: the dialog is shown and awaited, no nested event loop.
    // A cancelled dialog gives an empty result.
    QCoro::Task<AttachmentPickResult> pick(AttachmentPickOptions options = {},
                                           QWidget* parent = nullptr);

    // The chosen files as `pick` takes them: a file of a kind that is not accepted is refused
    // first; the limits are checked against the sizes on disk before anything is read; only
    // files that pass are read (links are followed, and a name that is not a regular file
    // holds no bytes), each bounded by its size, on a pool thread; the bytes read are checked
    // again.
    static QCoro::Task<AttachmentPickResult> readChosenFiles(QStringList paths,
                                                             AttachmentPickOptions options);

    // Asks the platform for the clipboard's image ("pasteImage" on the image channel). No image
    // gives an empty result; the image is named "clipboard-<ms>.<extension>". A reply whose
    // "extension" is not a text fails with TypeError; failures of the channel pass on.
    QCoro::Task<AttachmentPickResult> pasteImage(qint64 existingBytes = 0, int existingCount = 0);

    // The dialog's name filter.
    QString nameFilter(bool imagesOnly) const;

private:
    // The dialog's text of `key`, or `english` without a translator.
    QString dialogText(const char* key, const char* english) const;

    std::shared_ptr<MethodChannel> imageChannel_;
    Clock clock_;
    const Translator* translator_;
};

}  // namespace vellumby
