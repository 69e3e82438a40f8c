#pragma once
// View-aligned slicing of the unit cube for volume rendering with a 3-D
// texture: the viewing direction of a rotation, the planes perpendicular to
// it cut through the cube back to front, each cut a polygon of up to six
// points drawn as a fan of four triangles. Also the raw byte volume the view
// shows and a synthetic sphere phantom of it.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace voren::views {

struct TGLVectorf3 {
    float x = 0, y = 0, z = 0;
};

inline float Dot(const TGLVectorf3& a, const TGLVectorf3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline TGLVectorf3 operator+(const TGLVectorf3& a, const TGLVectorf3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline TGLVectorf3 operator-(const TGLVectorf3& a, const TGLVectorf3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline TGLVectorf3 operator*(const TGLVectorf3& a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}

namespace slicing {

extern const std::array<TGLVectorf3, 8> CubeVertices;
extern const std::array<std::array<int, 2>, 12> CubeEdges;
// Edge order by the vertex nearest the viewer (row = that vertex).
extern const std::array<std::array<int, 12>, 8> EdgeOrder;
inline constexpr float Margin = 0.0001f;
inline constexpr int MaxSlices = 512;
// Vertices the slice buffer holds (12 per slice).
inline constexpr int BufferVertices = 6145;
// Degrees of rotation per pixel of mouse movement.
inline constexpr double DegreesPerPixel = 0.2;

} // namespace slicing

// The viewing direction in model coordinates of the model-view matrix
// translate(0, 0, dist) · rotate(rX about x) · rotate(rY about y): its third row.
TGLVectorf3 ViewDirection(double rX, double rY);

// The set-up of one slicing pass (steps 1 and 2 of the cut).
struct SlicePlan {
    int Nearest = 0;            // the vertex with the largest distance along the view
    float MinD = 0, MaxD = 0;   // with the margin
    float Step = 0;             // plane spacing
    std::array<int, 12> Edge{}; // edge indices in the order of the nearest vertex
    std::array<float, 12> Lambda0{}, DLambda{};
};
SlicePlan PlanSlices(const TGLVectorf3& viewDir, int numSlices);

// The slice triangles, back to front: 12 vertices per cut plane, appended to
// `out` (cleared first). At most BufferVertices vertices are written.
void SliceVolume(const TGLVectorf3& viewDir, int numSlices, std::vector<TGLVectorf3>& out);

// A mouse drag: (dx, dy) pixels turn rY by dx and rX by dy times 0.2 degrees.
void TurnByDrag(double& rX, double& rY, int dx, int dy);

// The volume view without OpenGL: the rotation the mouse drags and the slice
// vertices for the current viewing direction.
class View3DModel {
public:
    int32_t state = 0;     // 1 while the left button drags
    int32_t oldX = 0, oldY = 0;
    double rX = 0, rY = 0; // degrees
    double dist = 0;
    int32_t num_slices = 256;
    bool viewRotated = false;
    TGLVectorf3 ViewDir{0, 0, 1};
    std::vector<TGLVectorf3> vTextureSlices; // exactly the vertices of the last slicing

    // The set-up once the view exists: rotation reset, direction and slices.
    void Init();
    void SetupView() { ViewDir = ViewDirection(rX, rY); }
    void Slice() { SliceVolume(ViewDir, num_slices, vTextureSlices); }
    void MouseDown(int32_t x, int32_t y, bool left);
    // True when the view turned (repaint).
    bool MouseMove(int32_t x, int32_t y);
    void MouseUp();
};

// ---- the volume

inline constexpr int32_t VolumeSide = 256;
inline constexpr int64_t VolumeBytes = int64_t{VolumeSide} * VolumeSide * VolumeSide;
// The file name of the volume in the program folder.
inline constexpr const char* VolumeFileName = "View3D.raw";

// Reads exactly VolumeBytes bytes (x fastest) from the start of the file, the
// rest of a longer file unread; false when the file is missing, shorter or
// unreadable (data then empty).
bool ReadRawVolume(const std::filesystem::path& file, std::vector<uint8_t>& data);

// A sphere of radius `radius` (in voxels) at the centre: 200 inside fading to
// 0 over two voxels at the border, 0 outside.
std::vector<uint8_t> SpherePhantom(double radius);

} // namespace voren::views
