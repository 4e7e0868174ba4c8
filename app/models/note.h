#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace vellumby {

// An image shown in a note. A reference made from a path holds the path only; `data`
// (Base64 bytes) is none while the image cannot be shown and empty when it failed to load;
// the size is none until the note view has measured it.
class ImageReference {
public:
    explicit ImageReference(QString path) : path_(std::move(path)) {}

    const QString& path() const { return path_; }
    const std::optional<QString>& data() const { return data_; }
    const std::optional<int>& width() const { return width_; }
    const std::optional<int>& height() const { return height_; }

    void setData(std::optional<QString> data) { data_ = std::move(data); }
    void setDimensions(int width, int height) {
        width_ = width;
        height_ = height;
    }

private:
    QString path_;
    std::optional<QString> data_;
    std::optional<int> width_;
    std::optional<int> height_;
};

// An attachment entry carried by a note's JSON form.
struct AttachmentReference {
    QString path{};
    QString name{};

    nlohmann::ordered_json toJson() const;
};

// One journal note or journal task as displayed.
class Note {
public:
    Note(QString content, QDateTime createdAt, QString id, bool isTask, QStringList tags = {},
         const QStringList& imagePaths = {}, QList<AttachmentReference> attachments = {});

    const QString& id() const { return id_; }
    // Always the empty text.
    const QString& title() const { return title_; }
    // The raw text, or the text of a failed edit that the view shows instead.
    const QString& content() const { return content_; }
    const QDateTime& createdAt() const { return createdAt_; }
    const QStringList& tags() const { return tags_; }
    QList<ImageReference>& images() { return images_; }
    const QList<ImageReference>& images() const { return images_; }
    const QList<AttachmentReference>& attachments() const { return attachments_; }
    bool isTask() const { return isTask_; }
    // Never set by the constructor.
    const std::optional<QDateTime>& taskDate() const { return taskDate_; }

    // The content without the app-managed attachment links, trimmed.
    QString displayText() const;

    // The same note with other content: same id, time, task flag, tags and attachments;
    // images rebuilt from the current paths (measured sizes and data are not carried over).
    Note copyWith(const QString& content) const;

    // {"id", "title", "content", "createdAt", "tags", "images" (paths), "attachments",
    //  "isTask", "taskDate"}.
    nlohmann::ordered_json toJson() const;

private:
    QString id_;
    QString title_;
    QString content_;
    QDateTime createdAt_;
    QStringList tags_;
    QList<ImageReference> images_;
    QList<AttachmentReference> attachments_;
    bool isTask_ = false;
    std::optional<QDateTime> taskDate_;
};

}  // namespace vellumby
