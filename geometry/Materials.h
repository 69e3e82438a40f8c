#pragma once
// The material database ("MatBase.dat"), the CT calibration curve from CT
// number to mass density ("DefCTDen.dat" holds the default one) and the
// default segmentation: the default materials of the database with the CT
// number intervals that the curve gives them.
//
// CT numbers are the Hounsfield value plus 1000 (0 for anything below -1000
// HU); mass densities are in g/cm3.
#include "geometry/ProjectGeometry.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace voren {

using TColor = uint32_t; // $00BBGGRR, red in the low byte

inline constexpr int32_t MaxDatabaseMaterials = 200; // entries of the material database
inline constexpr int32_t MaxSegmentMaterials = 10;   // materials of one segmentation
inline constexpr int32_t MaxCalibrationPoints = 32;  // points of a calibration curve
inline constexpr double AirDensityLimit = 0.01;      // at most this: the material ends at CT number 32
inline constexpr double AirUpperCTNumber = 32;

// One material.
struct MaterialListData {
    bool Default = false; // belongs to the default segmentation
    std::string Name;     // display name; empty: an unused entry
    std::string FileExt;  // the engine's material file for it
    double density = 0;   // nominal mass density
    double slow = 0;      // lower end of its CT number interval
    double shi = 0;       // upper end of its CT number interval
    TColor mColor = 0;    // colour of the material in the segmentation
};

// The database: Count entries from the first, in file order.
struct MaterialList {
    int32_t Count = 0;
    std::array<MaterialListData, MaxDatabaseMaterials> Entry{};
};

// The materials of one segmentation: the named entries at the front, by
// increasing density and CT interval; the position is the material index.
struct ShortMaterialList {
    int32_t Count = 0;
    std::array<MaterialListData, MaxSegmentMaterials> Entry{};
};

// Colours of the ten entries of a ShortMaterialList, by position: blue, sky
// blue, purple, green, olive, maroon, red, teal, lime, medium grey.
extern const std::array<TColor, MaxSegmentMaterials> DefaultMaterialColors;

// The configured files: CTMaterialsPath below ZelLinvexPath (JoinConfigPath),
// then "MatBase.dat"; VORENPath, then "DefCTDen.dat".
std::filesystem::path MaterialDatabaseFile();
std::filesystem::path DefaultCalibrationFile();

// Every message of the materials routines: an error line of the macro console
// in macro mode, else an error message box.
void ShowMaterialsMessage(const std::string& Text);

// Reads the database. True when at least one material was read and no line
// was malformed; otherwise a message, Count 0 (List untouched when the file
// is missing or cannot be opened) and false. More than 200 materials are
// refused.
bool LoadMaterialDatabase(MaterialList& List);
bool LoadMaterialDatabase(const std::filesystem::path& File, MaterialList& List);

// Each entry: Name and FileExt cleared, slow and shi 0, its default colour;
// Count 10. Default and density keep their values.
void ClearShortMaterialList(ShortMaterialList& List);
// Clears Short, then copies the default materials of the database in order
// (at most 10). True when at least one was copied.
bool SelectDefaultMaterials(ShortMaterialList& Short, const MaterialList& List);
// Named entries among the first Count.
int32_t CountUsedMaterials(const ShortMaterialList& Short);
// Takes the Name of each entry with a FileExt from the first database entry of
// the same FileExt (letter case counts). True when `Expected` names were found.
bool LookupMaterialNames(ShortMaterialList& Short, int32_t Expected);
bool LookupMaterialNames(const MaterialList& Database, ShortMaterialList& Short, int32_t Expected);
// The index of the first of the Count entries with slow <= CT <= shi;
// Count - 1 when none holds it.
int32_t MaterialIndexOfCT(const ShortMaterialList& Short, double CT);
// The kerma weight of a particle's energy: 1.
double GetWeightFactor();

// The CT number to mass density curve.
class TCTCalibration {
public:
    // Error codes of the readers.
    enum : int32_t {
        ErrNone = 0,
        ErrMissing = 1,      // the file does not exist
        ErrOpen = 2,         // it cannot be read
        ErrNoCount = 3,      // no data line, or nothing after the count line
        ErrCorrupt = 4,      // a count or value that is not a number, or too few point lines
        ErrTooMany = 5,      // more than 32 points announced
        ErrNotIncreasing = 6 // CT numbers or densities do not increase
    };

    // No points; with `isDefault` the default file is read (test Error).
    explicit TCTCalibration(bool isDefault = false);

    int32_t Error = ErrNone;
    int32_t dPoints = 0;
    std::array<double, MaxCalibrationPoints> CT{};
    std::array<double, MaxCalibrationPoints> density{};

    // Reads the default curve ("DefCTDen.dat") or a file of that form and sets
    // Error. The curve changes only when the whole file is sound: dPoints is
    // then the number of points read.
    void OpenDefault();
    void OpenFile(const std::filesystem::path& File);

    // CT number of a density. Above the last density, with `createflg` the
    // point (last CT number + 100, dval) is appended (while fewer than 32
    // points are held) and the new last CT number is returned; without it
    // the last CT number. 0 for a curve without points.
    double GetHU(double dval, bool createflg);
    // Density of a CT number, clamped at the ends; 0 without points.
    double GetDensity(double hu) const;

    // The points can be used: 1 to 32 of them, CT numbers strictly
    // increasing, densities not decreasing.
    bool IsValid() const;
    // Replaces the curve by `n` points; false (curve unchanged, Error 5 or 6)
    // for more than 32 points or a curve that is not valid.
    bool SetPoints(const double* ct, const double* dens, int32_t n);

    // Writes the curve in the default file's form (CR LF) through a
    // temporary file; false when it cannot be written.
    bool SaveToFile(const std::filesystem::path& File) const;
    bool SaveAsDefault() const { return SaveToFile(DefaultCalibrationFile()); }

    // The text of a reader's error code.
    static std::string ErrorText(int32_t code);
};

// The message of a curve whose CT numbers or densities do not increase.
inline constexpr std::string_view CurveNotIncreasingMessage =
    "Error: The CT numbers and mass densities of the calibration curve must increase from point to point";

// Gives the materials of Short their default CT intervals from the default
// curve, sets Count to the number of materials and writes the project's
// segmentation file with the curve and any points the intervals appended.
// False (nothing written) when the list is empty (with a message), the
// default curve cannot be read, or the CT numbers of the materials decrease.
bool CreateDefaultSegmentation(const ProjectGeometry& Project, ShortMaterialList& Short);
// LoadMaterialDatabase, SelectDefaultMaterials, CreateDefaultSegmentation.
bool MakeDefaultSegmentation(const ProjectGeometry& Project);

} // namespace voren
