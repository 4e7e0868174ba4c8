#pragma once

#include <QPushButton>
#include <QString>

class QLabel;

namespace vellumby {

class MaterialIcon;

// A whole-width list entry of the settings: a leading icon, a title, a secondary line under
// it and an optional trailing icon (such as a chevron). It is a flat button, so it can be
// tapped, focused and disabled like one.
class SettingsTile : public QPushButton {
    Q_OBJECT
public:
    SettingsTile(const QString& icon, const QString& title, const QString& subtitle = {},
                 const QString& trailingIcon = {}, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    QString title() const;
    QString subtitle() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateColours();

    MaterialIcon* icon_;
    QLabel* title_;
    QLabel* subtitle_;
};

}  // namespace vellumby
