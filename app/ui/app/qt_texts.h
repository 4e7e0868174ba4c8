#pragma once

namespace vellumby {

// Qt's own texts (the context menu of text fields, the file dialog's buttons and labels, the
// standard buttons) in the app's language: the translation of Qt's base module for the
// current language is installed in the Qt application and follows every change of language.
// Once per Qt application (later calls do nothing); needs the application. English is Qt's
// own and needs none; a language whose translation is missing keeps Qt's English texts.
void followLanguageInQtTexts();

}  // namespace vellumby
