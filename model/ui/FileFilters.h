#pragma once
// File-dialog filters written as "Description|*.ext|Description|*.*" in Qt's
// form: one "Description (patterns)" entry per pair. A description that already
// shows its patterns in parentheses is kept as it is; "*.*" becomes "*" so that
// "Any file" also lists files without an extension; ';' between patterns becomes
// a space. A trailing description without patterns is dropped.
#include <QString>
#include <QStringList>

#include <string>

namespace voren::model {

// The entries, in the order given (the index of the chosen one is the filter index).
QStringList QtFilters(const std::string& filter);

// The entries joined by ";;", as QFileDialog takes them.
QString QtFilter(const std::string& filter);

// Where a file dialog opens: `given` when it names a folder or a file, else the
// folder of the open project (DialogFolder), else Qt's own choice.
QString StartFolder(const QString& given = {});

} // namespace voren::model
