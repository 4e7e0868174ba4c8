/*
 * Builds notes, copies them with new content and writes them as JSON. Image paths are wrapped in
 * ImageReference objects on construction and unwrapped again for copies and JSON, so data and
 * sizes set later by a view live only in that one Note object.
 */
#include "models/note.h"

#include "models/model_json.h"
#include "utils/date_time_utils.h"
#include "utils/path_utils.h"

namespace vellumby {

using model_json::Json;

Json AttachmentReference::toJson() const {
    Json json;
    json["path"] = model_json::text(path);
    json["name"] = model_json::text(name);
    return json;
}

// The title and task date have no parameter here and no setter in the class, so they keep their
// empty defaults; copyWith therefore loses nothing by not passing them on.
Note::Note(QString content, QDateTime createdAt, QString id, bool isTask, QStringList tags,
           const QStringList& imagePaths, QList<AttachmentReference> attachments)
    : id_(std::move(id)),
      content_(std::move(content)),
      createdAt_(std::move(createdAt)),
      tags_(std::move(tags)),
      attachments_(std::move(attachments)),
      isTask_(isTask) {
    images_.reserve(imagePaths.size());
    for (const QString& path : imagePaths) images_.append(ImageReference(path));
}

// Computed from the raw content on each call, so the stored text keeps its attachment links.
QString Note::displayText() const { return PathUtils::removeManagedAttachmentLinks(content_); }

// Goes through the constructor rather than copying the object, which is what resets each image to
// its bare path. This note is left unchanged.
Note Note::copyWith(const QString& content) const {
    QStringList paths;
    for (const ImageReference& image : images_) paths.append(image.path());
    return Note(content, createdAt_, id_, isTask_, tags_, paths, attachments_);
}

Json Note::toJson() const {
    Json json;
    json["id"] = model_json::text(id_);
    json["title"] = model_json::text(title_);
    json["content"] = model_json::text(content_);
    json["createdAt"] = model_json::text(formatIsoDateTime(createdAt_));
    json["tags"] = model_json::textList(tags_);
    Json images = Json::array();
    for (const ImageReference& image : images_) images.push_back(model_json::text(image.path()));
    json["images"] = images;
    Json attachments = Json::array();
    for (const AttachmentReference& attachment : attachments_)
        attachments.push_back(attachment.toJson());
    json["attachments"] = attachments;
    json["isTask"] = isTask_;
    // An unset date is written as an explicit null, so the key is present in every note's JSON.
    json["taskDate"] = taskDate_ ? model_json::text(formatIsoDateTime(*taskDate_)) : Json(nullptr);
    return json;
}

}  // namespace vellumby
