#pragma once
// Where the windows and dialogs of other parts of the program plug into the
// main window's commands. Each entry point is a plain function; a command
// whose entry point is empty is disabled (a pop-up item hidden). The window
// that owns a dialog sets its entry point when it is created.
//
// IShellHost is what the commands need of the window itself: the file
// choosers, the document opener and the busy cursor.
#include "shell/MainModel.h"

#include <bitset>
#include <functional>
#include <string>
#include <vector>

namespace voren {
class TCTVolume;
class TMatTable;
} // namespace voren

namespace voren::shell {

// The three forms of the project dialog.
enum class ProjectDialogForm { New, Properties, SaveAs };

// What the project dialog shows and, after OK, what the user chose.
struct ProjectDialogValues {
    std::string Id;
    std::string Name;
    std::string Filename; // the project file name the dialog proposes
    std::vector<std::string> Notes;
    int32_t LinacModel = 7;
    int32_t OpMode = 2;       // 1 electrons, 2 photons
    std::string ParentFolder; // the folder that receives the project folder
};

struct EntryPoints {
    // New, Save As and Properties (the dialog checks the Id); true on OK.
    std::function<bool(ProjectDialogForm, ProjectDialogValues&)> ProjectDialog;
    std::function<void()> About;
    // File menu imports: true when the dialog closed with OK (for structures: imported).
    std::function<bool(const std::vector<std::string>& files)> CTImport;
    std::function<bool(const std::vector<std::string>& files)> PSFImport;
    std::function<bool(const std::string& file, const TCTVolume* ct)> StructImport;
    std::function<bool(const std::string& file, const TCTVolume* ct)> PlanImport;
    std::function<void()> PlanViewImport; // the Plan and Dose window's own import (page 1)
    std::function<bool()> Dynalog; // true when the plan was rebuilt
    std::function<bool()> SlabPhantom;
    std::function<void(double maxEnergy)> VoxelGeometry;
    // Setup menu.
    std::function<void()> Configure;
    std::function<void()> VarianceReduction;
    std::function<bool(TMatTable& table)> Transport; // edits a copy; true on OK
    std::function<bool()> Calibration; // true when the calibration was saved
    // Simulation menu.
    std::function<void()> Run, Change, Reset, Stop;
    // Analysis menu and tree pop-ups.
    std::function<void()> CompareCurves;
    std::function<void()> Profile; // the focused map of the Phase Space Analysis window
    std::function<void(const std::string& psfName, bool isFullName)> PhspProperties;
    std::function<void(const std::string& doseName)> DoseProperties;
    std::function<void()> DoseExport;
    std::function<void()> View3D;

    // Bit i: the entry point of action i is there.
    std::bitset<ActionCount> Present() const;
};

// A file chooser request.
struct FileRequest {
    std::string Title;
    std::string Filter; // "Description|*.ext|Description|*.*"
    std::string DefaultExt;
    bool Multi = false;
};

class IShellHost {
public:
    virtual ~IShellHost() = default;
    // OpenDialog1: a project file; false when cancelled.
    virtual bool ChooseProjectFile(std::string& file) = 0;
    virtual bool ChooseFiles(const FileRequest& request, std::vector<std::string>& files) = 0;
    // Opens a document with the desktop's viewer; false when that failed.
    virtual bool OpenDocument(const std::string& file) = 0;
    // The busy timer (hourglass) on or off.
    virtual void SetBusy(bool on) = 0;
};

// The filters and titles of the three open dialogs.
inline constexpr const char* ProjectFilter = "VOREN Project files (*.vpj)|*.vpj";
inline constexpr const char* PSFFilter = "IAEA phase space headers|*.IAEAheader|Any file|*.*";
inline constexpr const char* DicomFilter = "DICOM files (*.dcm)|*.dcm|Any file|*.*";

} // namespace voren::shell
