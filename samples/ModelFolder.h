#pragma once
// A folder of models of every format the viewer reads, for the soak of
// bench/krv-soak and its short form in the tests.

#include "formats/3mf/ThreeMf.h"
#include "formats/collada/Collada.h"
#include "formats/gltf/Gltf.h"
#include "formats/krv/KrvWriter.h"
#include "formats/obj/Obj.h"
#include "formats/pcd/Pcd.h"
#include "formats/ply/Ply.h"
#include "formats/stl/Stl.h"
#include "formats/xyz/Xyz.h"
#include "samples/SampleModels.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstring>
#include <vector>

// A look with a picture laid over every face: a checker as PNG.
inline TModelLook PictureLook(std::size_t faces) {
    TModelLook look;
    QImage checker = QImage::fromData(QByteArray::fromStdString(MakeCheckerPpm(64)), "PPM");
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    checker.save(&buffer, "PNG");
    TLookPicture picture;
    picture.Name = "checker.png";
    picture.Bytes.resize(std::size_t(png.size()));
    std::memcpy(picture.Bytes.data(), png.constData(), picture.Bytes.size());
    look.Pictures.push_back(std::move(picture));
    TMaterial material;
    material.Picture = 0;
    look.Materials.push_back(material);
    look.Parts.push_back({0, std::int32_t(faces), 0});
    return look;
}

// A colour at every corner.
inline TModelLook ColourLook(std::size_t faces) {
    TModelLook look;
    for (std::size_t c = 0; c < 3 * faces; ++c)
        look.Colours.push_back({std::uint8_t(c * 7), std::uint8_t(c * 13), std::uint8_t(c * 29), 255});
    return look;
}

// A folder of `count` models, of every kind the viewer reads in turn (KRV,
// STL, OBJ and PLY with corner colours, GLB and 3MF with a picture,
// Collada, which the converter's child reads, and PLY, XYZ and PCD point
// clouds), each a little larger than the one before; their paths, in
// name order.
inline QStringList MakeModelFolder(const QString& dir, int count) {
    QStringList files;
    for (int k = 0; k < count; ++k) {
        const std::vector<TFace> torus = MakeTorus(40 + 4 * k, 20 + k);
        const QString base = dir + QStringLiteral("/model%1").arg(k, 2, 10, QLatin1Char('0'));
        QString name;
        const auto path = [&](const char* extension) {
            name = base + QLatin1String(extension);
            return QFile::encodeName(name).toStdString();
        };
        switch (k % 10) {
        case 0: WriteKrvFile(path(".krv"), torus); break;
        case 1: WriteStl(torus, path(".stl")); break;
        case 2: {
            const TModelLook look = ColourLook(torus.size());
            WriteObj(torus, path(".obj"), &look);
            break;
        }
        case 3: {
            const TModelLook look = ColourLook(torus.size());
            WritePly(torus, path(".ply"), &look);
            break;
        }
        case 4: {
            const TModelLook look = PictureLook(torus.size());
            WriteGltf(torus, path(".glb"), true, {}, &look);
            break;
        }
        case 5: {
            const TModelLook look = PictureLook(torus.size());
            WriteThreeMf(torus, path(".3mf"), &look);
            break;
        }
        case 6: WriteCollada(torus, path(".dae")); break; // read through the converter's child
        case 7: WritePlyCloud(MakeCloud(20'000 + 1'000 * std::uint64_t(k), true), path(".ply")); break;
        case 8: WriteXyz(MakeCloud(10'000, false), path(".xyz")); break;
        case 9: WritePcd(MakeCloud(30'000, true), path(".pcd")); break;
        }
        files << name;
    }
    return files;
}

