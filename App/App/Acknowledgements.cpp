// The open-source work this build ships or links, in the order the acknowledgements show it.

#include "App/App/App.h"

// Builds the table of credited components once, on the first call, and hands out a read-only
// reference to it; it is a static method, so no App object is needed. Each row fills an
// Acknowledgement by position: name, holders, licence, note. All four are strings, so two swapped
// values still compile and simply show in the wrong place. Neighbouring literals without a comma
// between them join into one field, which is why the pieces of a long holders text carry their own
// spaces: "JPEG " and "Group" become "JPEG Group".
const std::vector<App::Acknowledgement>& App::acknowledgements() {
    // Names, holders and licences are shown as they stand; what each piece does is translated.
    static const std::vector<Acknowledgement> table{  // l10n: table 3
        {"ONNX Runtime", "Microsoft Corporation", "MIT License",
         "Runs the dust detector and the second look on the processor."},
        {"Qt 6", "The Qt Company Ltd. and other contributors", "GNU Lesser General Public License v3",
         "The window and its controls, the pictures on screen and the file dialogs."},
        {"libtiff, libjpeg-turbo, libpng, Little CMS, zlib",
         "Sam Leffler, Silicon Graphics, Inc. and contributors; the libjpeg-turbo Project and the Independent JPEG "
         "Group; the PNG Reference Library authors; Marti Maria Saguer; Jean-loup Gailly and Mark Adler",
         "libtiff, IJG/BSD, PNG, MIT and zlib licenses",
         "Read and write TIFF, JPEG and PNG files and carry their color profiles."},
        {"libjxl, Brotli, Highway", "The JPEG XL Project Authors; Google LLC", "BSD 3-Clause, MIT and Apache License 2.0",
         "Read DNGs whose raw data is compressed with JPEG XL."},
        {"oneTBB", "Intel Corporation", "Apache License 2.0",
         "Spreads detection, repair and export over the processor's cores."},
        {"OpenSSL", "The OpenSSL Project Authors", "Apache License 2.0",
         "Checks the signatures of model and application updates and seals what is uploaded."},
        {"libcurl", "Daniel Stenberg and many contributors", "curl License (MIT/X derivate)",
         "Talks to the download host: model updates, application updates and uploads."},
        {"JSON for Modern C++", "Niels Lohmann", "MIT License",
         "Reads and writes the settings, sessions and saved edits."},
        {"PCRE2", "University of Cambridge (Philip Hazel) and contributors", "BSD 3-Clause with the PCRE2 exception",
         "Matches the naming patterns of exports and translations."},
        {"ICU", "Unicode, Inc. and others", "Unicode License v3",
         "Sorts and compares names the way the interface language does."},
        {"libarchive", "Tim Kientzle and the libarchive contributors", "BSD 2-Clause License",
         "Packs the correction bundles sent for training as ZIP files."},
        {"Material Icons", "Google LLC", "Apache License 2.0", "The icons of the window."},
        {"GCC runtime libraries", "Free Software Foundation, Inc.",
         "GNU General Public License v3 with the GCC Runtime Library Exception",
         "The C++ language runtime the program is built on."},
    };
    // The table is a function-local static, so the reference stays valid after the return, until
    // statics are destroyed at normal program exit. Later calls return the same vector without
    // building it again, and callers need no copy.
    return table;
}
