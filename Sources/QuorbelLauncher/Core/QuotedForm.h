#pragma once

#include <QString>

// A text between double quotes with backslash escapes for \ " ' and control
// characters; everything else (non-ASCII included) unchanged. Phase and error
// log lines share it, so a sentence reads the same in either.
QString quotedForm(const QString &text);
