#pragma once
// DICOM decoders: dicomDecoder reads one file element by element and hands
// each element to the dictionary of its class, which copies the values it
// knows into an attribute record. The base class knows the file meta group
// and the identification common to every object; CTImageDecoder and
// RTDoseDecoder add the CT image and RT Dose attributes.
//
// Identity, image and dose attributes are taken from the top level of the
// data set only: values inside sequences (icon images, DVHs, referenced
// objects) never replace them.
#include "geometry/DicomElement.h"
#include "geometry/DicomFileCache.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace voren::dicom {

// Receives report lines with their colour (0x00BBGGRR).
using ReportSink = std::function<void(std::string_view line, uint32_t bgr)>;
// The colour of known elements' report lines (pure blue).
inline constexpr uint32_t kReportKnownColor = 0xFF0000;
// Marks a line in the viewer's own text colour (elements no dictionary knows).
inline constexpr uint32_t kReportTextColor = 0xFFFFFFFF;

// Frames of an RT Dose grid: the slots of the Grid Frame Offset Vector.
inline constexpr int kMaxDoseFrames = 8048;

// Transfer syntaxes.
inline constexpr std::string_view kImplicitVRLittleEndian = "1.2.840.10008.1.2";
inline constexpr std::string_view kExplicitVRLittleEndian = "1.2.840.10008.1.2.1";
// True when the data set of this syntax is read by the element reader
// (little endian, not deflated); `encapsulated` tells whether its pixel data
// are compressed fragments.
bool TransferSyntaxReadable(std::string_view uid, bool& encapsulated);

struct CommonAttributes {
    std::string PatientfName, PatientLName, PatientID, PatientSex, PatientBirth;
    std::string StudyID, StudyDate, StudyTime, SeriesDate, SeriesTime, Modality;
    UID IUID, sUID, seUID, SOPClass, FrameUID;
};

// Image geometry and pixel description shared by CT images and dose grids.
struct ImageAttributes {
    double sizeX = 0, sizeY = 0, sizeZ = 0; // column spacing, row spacing, slice spacing (mm)
    double ipX = 0, ipY = 0, ipZ = 0;       // image position (patient), mm
    double iorX = 0, iorY = 0, iorZ = 0;    // direction cosines of the rows
    double iocX = 0, iocY = 0, iocZ = 0;    // direction cosines of the columns
    int32_t sPerPix = 1;
    int32_t nImages = 1;
    int32_t nRows = 0, nCols = 0;
    int32_t aBits = 8;
    int32_t sBits = -1; // Bits Stored; -1: not given (all allocated bits)
    int32_t hBit = -1;  // High Bit; -1: not given (Bits Stored - 1)
    int32_t pixRep = -1;                      // Pixel Representation: 0 unsigned, 1 signed, -1 not given
    bool imgData = false;
    ByteBuffer imgPtr; // the pixel data bytes, owned
    int8_t bytesPerPix = 1;
};

struct CTAttributes : ImageAttributes {
    int16_t iMin = -300, iMax = 3000;
    double wCenter = 0, wWidth = 1000;
    double ResB = 0;
    double ResM = 1; // a CT without Rescale Slope keeps slope 1
    double thickness = 0; // Slice Thickness (mm); stands in for a missing slice spacing
    std::string PatOrientation;
};

// The stored value of one 16-bit pixel (its bits as read, little endian):
// the Bits Stored low bits, sign-extended when the pixels are signed. Pixels
// without a Pixel Representation count as `signedWhenNotGiven` says.
inline int32_t StoredPixelValue(uint16_t bits, const ImageAttributes& a, bool signedWhenNotGiven) {
    const int32_t n = a.sBits >= 1 && a.sBits <= 16 ? a.sBits : 16;
    const uint32_t mask = n == 16 ? 0xFFFFu : (1u << n) - 1;
    const auto v = static_cast<int32_t>(bits & mask);
    const bool isSigned = a.pixRep < 0 ? signedWhenNotGiven : a.pixRep == 1;
    return isSigned && (v & (1 << (n - 1))) ? v - (1 << n) : v;
}

struct DoseAttributes : ImageAttributes {
    std::array<double, kMaxDoseFrames> zPosition{}; // grid frame offsets, mm
    int32_t nzPosition = 0;                         // values the file gave
    bool bCheckSum = true;
    double sfactor = 1;
    std::string doseUnits;      // Dose Units: GY or RELATIVE
    std::string summationType;  // Dose Summation Type: PLAN, BEAM, FRACTION, ...
    std::string doseType;       // Dose Type: PHYSICAL, EFFECTIVE, ERROR
    UID prefUID;
};

// Dose of pixel `index` (frames one after another, rows, columns) of a
// decoded dose grid: the 8-, 16- or 32-bit little-endian value, signed when
// Pixel Representation is 1 (unsigned when 0 or not given), times the dose
// grid scaling. 0 past the end of the pixel data.
double DosePixelValue(const DoseAttributes& d, int64_t index);

class dicomDecoder {
public:
    // Opens the file; Status is -1 when it cannot be opened.
    explicit dicomDecoder(const std::filesystem::path& file);
    // Decodes bytes in memory that the caller keeps alive.
    dicomDecoder(const uint8_t* data, size_t n);
    virtual ~dicomDecoder() = default;
    dicomDecoder(const dicomDecoder&) = delete;
    dicomDecoder& operator=(const dicomDecoder&) = delete;

    // Decodes the whole file (or, with GenericOnly, its identification).
    void decEngine();

    // -1: the file cannot be opened, is corrupt or cannot be read; 0 otherwise.
    int32_t Status = 0;
    // Why Status is -1 (empty otherwise).
    std::string ErrorText;
    CommonAttributes cAttrib;
    // Stop once Modality and the Series Instance UID are known (or after
    // `checksum` counted tags), without reading the rest of the file.
    bool GenericOnly = false;
    int32_t checksum = 8;
    int32_t checksumcter = 0;
    // Optional report: one line per element.
    ReportSink Output;
    // Optional, called at most every 50 ms while a file is decoded.
    std::function<void()> Progress;
    // The last report line.
    std::string oStr;
    // The transfer syntax of the file meta group (empty without one).
    const std::string& TransferSyntax() const { return transferSyntax_; }
    // True when the file was refused for its transfer syntax.
    bool UnsupportedSyntax() const { return unsupportedSyntax_; }

protected:
    virtual void InitAttributes();
    // Handles the current element of genVR: 0 for a known tag, -1 otherwise.
    virtual int SearchDictionary();
    // After a complete decoding: false (with ErrorText) refuses the file.
    virtual bool CheckAttributes() { return true; }
    // Decoders that read pixel data refuse compressed (encapsulated) files.
    virtual bool NeedsPixelData() const { return false; }
    // Called for every item and delimiter tag (genVR.vrType "SQTAG"), which no
    // dictionary sees: decoders that follow the items of sequences use it.
    virtual void ItemBoundary() {}
    void Report(std::string_view line, uint32_t color);
    // Refuses the file with a message; decoding stops after the current element.
    void Refuse(std::string text);
    bool atTop() const { return genVR.depth() == 0; }
    // Values of a decimal list with missing ones as 0.
    static double dsAt(const std::vector<double>& v, size_t i) { return i < v.size() ? v[i] : 0.0; }

    ByteReader dCache;
    dicomVR genVR;
    int32_t decRes = 0;

private:
    bool HasPreamble();
    bool opened_ = false;
    bool decoded_ = false;
    bool refused_ = false;
    bool unsupportedSyntax_ = false;
    bool haveModality_ = false;
    bool haveSeries_ = false;
    std::string transferSyntax_;
};

class CTImageDecoder : public dicomDecoder {
public:
    explicit CTImageDecoder(const std::filesystem::path& file) : dicomDecoder(file) {}
    CTImageDecoder(const uint8_t* data, size_t n) : dicomDecoder(data, n) {}
    CTAttributes Attrib;

protected:
    void InitAttributes() override;
    int SearchDictionary() override;
    bool CheckAttributes() override;
    bool NeedsPixelData() const override { return true; }
};

class RTDoseDecoder : public dicomDecoder {
public:
    explicit RTDoseDecoder(const std::filesystem::path& file) : dicomDecoder(file) {}
    RTDoseDecoder(const uint8_t* data, size_t n) : dicomDecoder(data, n) {}
    DoseAttributes Attrib;

protected:
    void InitAttributes() override;
    int SearchDictionary() override;
    bool CheckAttributes() override;
    bool NeedsPixelData() const override { return true; }
};

} // namespace voren::dicom
