// The program's event handlers, by window, and the table that binds them by name.
#pragma once

#include "runtime/handlers.h"
#include "runtime/runtime.h"

namespace tavrin {

// Start-up.
int ProgramStart();
void OnMainWindowCreated();
// MainWindow.
void HideCoverLabel();
void LayoutMainWindow();
void KeepBottomMargin();
void MinimiseMainWindow();
void ToggleMaximise();
extern bool IsMaximised;
// The pop-up menu and the web links.
void ShowMainMenu();
void OpenMakerSite();
// The about window.
void ShowAboutWindow();
// The exit question.
runtime::HandlerResult ConfirmExit();
void ExitMenuSelected();
void CloseButtonClicked();
// SplashWindow.
void ShowSplash();

runtime::HandlerTable handler_table();
// The forms, handlers and declared routines that the runtime's start-up is given.
runtime::ProgramDescription describe_program();

}  // namespace tavrin
