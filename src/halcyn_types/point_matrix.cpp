// The 12-column float64 matrix form of points (the points() layout) and its intake.
#include <algorithm>
#include <cmath>

#include "halcyn_types/frame.h"

namespace halcyn::types {

namespace {

// Index of each column in a matrix row, shared by the writer, the reader and the two name tables,
// so a change of order here must be made in both tables as well. The first three names describe
// the spherical layout; in the Cartesian layout the same slots carry x, y and z.
enum Column : std::size_t {
    kRange = 0,
    kAzimuth,
    kElevation,
    kDoppler,
    kSnr,
    kReflectance,
    kTimestamp,
    kAzimuthIdx,
    kElevationIdx,
    kDropReason,
    kCombineMethod,
    kUserData,
};

// Entries stand in Column order, because integer_column looks up the name for its error message by
// column index.
constexpr std::array<std::string_view, kPointColumns> kSphericalColumns{"range_m",
                                                                        "azimuth_rad",
                                                                        "elevation_rad",
                                                                        "doppler_mps",
                                                                        "snr",
                                                                        "calibrated_reflectance",
                                                                        "timestamp_nanosecs",
                                                                        "azimuth_idx",
                                                                        "elevation_idx",
                                                                        "drop_reason",
                                                                        "combine_method",
                                                                        "user_data"};
// Differs from the spherical table in the first three entries only, so the integer columns have
// the same names in both layouts.
constexpr std::array<std::string_view, kPointColumns> kCartesianColumns{"x",
                                                                        "y",
                                                                        "z",
                                                                        "doppler_mps",
                                                                        "snr",
                                                                        "calibrated_reflectance",
                                                                        "timestamp_nanosecs",
                                                                        "azimuth_idx",
                                                                        "elevation_idx",
                                                                        "drop_reason",
                                                                        "combine_method",
                                                                        "user_data"};

// An integer-backed column must hold an exact in-range integer (NaN fails every test).
Result<double> integer_column(const double* row, Column column, double max) {
    // The range test comes before any cast to an integer type, since converting an out-of-range
    // double is undefined in C++. With max 255, the value 255.0 passes, while 255.5, 256.0 and
    // -1.0 fail.
    const double value = row[column];
    if (!(value >= 0.0 && value <= max && value == std::trunc(value)))
        return failf("{} must be an integer in 0..={}, got {}", kSphericalColumns[column],
                     static_cast<std::uint64_t>(max), value);
    return value;
}

}  // namespace

// The reference points to a table with static storage, so callers may keep it.
const std::array<std::string_view, kPointColumns>& points_columns(bool cartesian) {
    return cartesian ? kCartesianColumns : kSphericalColumns;
}

// Fills all kPointColumns doubles at row. Widening float and integer fields to double is exact, so
// a spherical row read back by point_from_row yields the same values.
void point_to_row(const HalcynPoint& p, bool cartesian, double* row) {
    if (cartesian) {
        const Xyz xyz = to_cartesian(p);
        row[kRange] = xyz.x;
        row[kAzimuth] = xyz.y;
        row[kElevation] = xyz.z;
    } else {
        row[kRange] = p.range_m;
        row[kAzimuth] = p.azimuth_rad;
        row[kElevation] = p.elevation_rad;
    }
    row[kDoppler] = p.doppler_mps;
    row[kSnr] = p.snr;
    row[kReflectance] = p.calibrated_reflectance;
    row[kTimestamp] = p.timestamp_nanosecs;
    row[kAzimuthIdx] = p.azimuth_idx;
    row[kElevationIdx] = p.elevation_idx;
    row[kDropReason] = p.drop_reason;
    row[kCombineMethod] = p.combine_method;
    row[kUserData] = user_data(p);
}

// Rows are packed in point order and the count written is returned. The buffer needs kPointColumns
// doubles per written row, so room for points.size() rows is enough in either mode.
std::size_t write_point_rows(std::span<const HalcynPoint> points, bool cartesian, bool valid_only,
                             double* out) {
    if (!cartesian) {
        std::size_t rows = 0;
        for (const HalcynPoint& p : points) {
            if (valid_only && !is_valid(p)) continue;
            // The row count advances only for kept points, so skipped ones leave no gap: if points
            // 0 and 2 of three are valid, they land at out and out + 12 and the result is 2.
            point_to_row(p, false, out + rows++ * kPointColumns);
        }
        return rows;
    }
    // The geometry goes through the vector path a slice at a time, so its rows stay in cache
    // until they are widened into the matrix.
    constexpr std::size_t kSlice = 1024;
    std::array<float, kSlice * 3> xyz;
    std::size_t rows = 0;
    for (std::size_t start = 0; start < points.size(); start += kSlice) {
        // The last slice may be shorter: 2500 points are handled as 1024, 1024 and 452.
        const auto slice = points.subspan(start, std::min(kSlice, points.size() - start));
        // The rows come back without Doppler, three floats each, and already packed when
        // valid_only is set.
        const std::size_t n = write_xyz(slice, xyz.data(), XyzRows{false, valid_only});
        std::size_t k = 0;
        for (const HalcynPoint& p : slice) {
            // This must be the same test that write_xyz applies; otherwise k would pair a point
            // with the coordinates of another.
            if (valid_only && !is_valid(p)) continue;
            double* row = out + (rows + k) * kPointColumns;
            // Passing false skips the scalar trigonometry of to_cartesian; the spherical values it
            // puts in the first three slots are overwritten just below.
            point_to_row(p, false, row);
            row[kRange] = xyz[3 * k];
            row[kAzimuth] = xyz[3 * k + 1];
            row[kElevation] = xyz[3 * k + 2];
            ++k;
        }
        rows += n;
    }
    return rows;
}

// Integer columns are checked first, in column order, so the error names the leftmost bad one and
// no point is returned. The floating-point columns are not checked: NaN stays in a spherical row,
// whereas set_cartesian turns a non-finite position into zero range and angles.
Result<HalcynPoint> point_from_row(const double* row, bool cartesian) {
    HalcynPoint p{};
    const auto timestamp = integer_column(row, kTimestamp, 4294967295.0);
    if (!timestamp) return fail(timestamp.error());
    const auto azimuth_idx = integer_column(row, kAzimuthIdx, 65535.0);
    if (!azimuth_idx) return fail(azimuth_idx.error());
    const auto elevation_idx = integer_column(row, kElevationIdx, 65535.0);
    if (!elevation_idx) return fail(elevation_idx.error());
    const auto drop_reason = integer_column(row, kDropReason, 255.0);
    if (!drop_reason) return fail(drop_reason.error());
    const auto combine_method = integer_column(row, kCombineMethod, 255.0);
    if (!combine_method) return fail(combine_method.error());
    const auto user = integer_column(row, kUserData, 65535.0);
    if (!user) return fail(user.error());

    if (cartesian) {
        set_cartesian(p, static_cast<float>(row[kRange]), static_cast<float>(row[kAzimuth]),
                      static_cast<float>(row[kElevation]));
    } else {
        p.range_m = static_cast<float>(row[kRange]);
        p.azimuth_rad = static_cast<float>(row[kAzimuth]);
        p.elevation_rad = static_cast<float>(row[kElevation]);
    }
    p.doppler_mps = static_cast<float>(row[kDoppler]);
    p.snr = static_cast<float>(row[kSnr]);
    p.calibrated_reflectance = static_cast<float>(row[kReflectance]);
    // The integer casts from here on lose nothing, because integer_column has already bounded each
    // value to its field's range.
    p.timestamp_nanosecs = static_cast<std::uint32_t>(*timestamp);
    p.azimuth_idx = static_cast<std::uint16_t>(*azimuth_idx);
    p.elevation_idx = static_cast<std::uint16_t>(*elevation_idx);
    p.drop_reason = static_cast<std::uint8_t>(*drop_reason);
    p.combine_method = static_cast<std::uint8_t>(*combine_method);
    set_user_data(p, static_cast<std::uint16_t>(*user));
    return p;
}

// All or nothing: the first bad row ends the conversion with its zero-based number in front of the
// column error. A matrix of no rows gives an empty vector, but its column count must still match.
Result<std::vector<HalcynPoint>> points_from_matrix(const MatrixView& matrix, bool cartesian) {
    if (matrix.cols != kPointColumns)
        return failf("matrix must have {} columns (the points() layout), got {}", kPointColumns,
                     matrix.cols);
    std::vector<HalcynPoint> points;
    points.reserve(matrix.rows);
    std::array<double, kPointColumns> row{};
    for (std::size_t r = 0; r < matrix.rows; ++r) {
        // The view may have gaps between elements or rows, while point_from_row expects adjacent
        // doubles, so each row is gathered into a local buffer first.
        for (std::size_t c = 0; c < kPointColumns; ++c) row[c] = matrix.at(r, c);
        auto point = point_from_row(row.data(), cartesian);
        if (!point) return failf("matrix row {}: {}", r, point.error().text());
        points.push_back(*point);
    }
    return points;
}

Result<std::vector<HalcynPoint>> points_from_matrix(const double* data, std::size_t rows,
                                                    std::size_t cols, bool cartesian) {
    // Strides are in bytes: 12 columns give 96 per row. A wrong column count is rejected by the
    // other overload before any element is read.
    const auto row_stride = static_cast<std::ptrdiff_t>(cols * sizeof(double));
    return points_from_matrix(MatrixView{data, rows, cols, row_stride, sizeof(double)}, cartesian);
}

}  // namespace halcyn::types
