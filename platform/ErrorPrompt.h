#pragma once
// A blocking "show this error to the user" for worker code: the front end
// decides how (a message box, a line on standard error, a record in a test).
// The call returns once the user has dismissed it or the front end is gone.
#include <functional>
#include <string>

using ErrorPresenter = std::function<void(const std::string& text)>;

// Installs the presenter; an empty one restores the default (standard error).
void SetErrorPresenter(ErrorPresenter presenter);

void ShowErrorAndWait(const std::string& text);
