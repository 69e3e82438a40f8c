// A project folder for the structure import alone: its geometry (folder and
// Id, the linac's five materials), no segmentation, every change of the
// segments taken.
#pragma once

#include "geometry/StructImport.h"

#include <filesystem>
#include <string>
#include <utility>

namespace vtest {

class StructImportProject : public voren::IStructImportProject {
public:
    StructImportProject(std::filesystem::path folder, std::string id)
        : folder_(std::move(folder)), id_(std::move(id)) {}
    voren::ProjectGeometry Geometry() const override { return {folder_, id_, 5}; }
    bool SegmentationCalculated() const override { return false; }
    bool SegmentsChanged() override { return true; }

private:
    std::filesystem::path folder_;
    std::string id_;
};

} // namespace vtest
