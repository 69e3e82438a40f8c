#include "model/ui/FileFilters.h"

#include "model/DialogFolder.h"

namespace voren::model {

QStringList QtFilters(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split('|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString d = parts[i].trimmed();
        if (!d.contains('(')) d += " (" + parts[i + 1].trimmed().replace(';', ' ') + ")";
        out << d.replace("*.*", "*");
    }
    return out;
}

QString QtFilter(const std::string& filter) {
    return QtFilters(filter).join(";;");
}

QString StartFolder(const QString& given) {
    if (!given.isEmpty()) return given;
    return QString::fromStdString(DialogFolder());
}

} // namespace voren::model
