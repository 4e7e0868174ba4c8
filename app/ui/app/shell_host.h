#pragma once

#include <QCoro/QCoroTask>

#include "domain/repositories/repository_scope.h"
#include "ui/app/status_banners.h"

class QWidget;

namespace vellumby {

// What the shell's menus ask of the shell they sit in. The shell implements it and the menus
// see nothing else of it, so the dependency runs one way: from the shell to its menus.
class ShellHost {
public:
    enum Tab { knowledge = 0, people = 1, tasks = 2, assistant = 3, shared = 4 };

    virtual ~ShellHost() = default;

    // The shell's widget: the parent of the dialogs, snack bars and pages the menus open.
    virtual QWidget* hostWidget() = 0;
    virtual const RepositoryScope& scope() const = 0;
    virtual bool isWide() const = 0;
    virtual int selectedTab() const = 0;
    // Selects a tab as a tap on the navigation bar does.
    virtual QCoro::Task<void> selectTab(int index) = 0;
    virtual void setBannerActions(RuntimeBannerActions actions) = 0;
};

}  // namespace vellumby
