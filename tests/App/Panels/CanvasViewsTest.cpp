// The canvas's tiles and the navigator over a photograph: tiles composed with marks and fog and
// laid into a graphics scene as the window's tile layer lays them, the navigator's picture,
// rectangle and drag; both grabbed.

#include <gtest/gtest.h>

#include "ViewerFixture.h"  // first: it brings the application's headers before Qt's

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>

#include "App/Panels/Bitmap.h"
#include "App/Panels/NavigatorView.h"
#include "App/Panels/TileImages.h"
#include "App/Viewer/Thumbs.h"

namespace {

using DocumentFixtures::Recorder;

// The photograph enlarged 5 times by repeating pixels: several tiles and a reduced backdrop.
PortableImage bigPhotograph() {
    const PortableImage p = ViewerFixture::photograph();
    PortableImage big;
    big.width = p.width * 5;
    big.height = p.height * 5;
    big.rgba.resize(size_t(big.width * big.height * 4));
    for (int64_t y = 0; y < big.height; ++y)
        for (int64_t x = 0; x < big.width; ++x)
            std::copy_n(p.rgba.data() + ((y / 5) * p.width + x / 5) * 4, 4, big.rgba.data() + (y * big.width + x) * 4);
    return big;
}

TEST(CanvasViews, TilesLandInTheSceneWithoutSeams) {
    TestSupport::qtApp();
    const PortableImage p = bigPhotograph();
    const int64_t w = p.width, h = p.height;
    Tiles tiles;
    tiles.reset(w, h);
    ASSERT_GT(tiles.items().size(), 2u);

    QGraphicsScene scene;
    scene.setSceneRect(0, 0, double(w), double(h));
    scene.setBackgroundBrush(Qt::black);
    auto* backdrop = scene.addPixmap({});
    backdrop->setZValue(0);
    std::map<size_t, QGraphicsPixmapItem*> items;
    int landed = 0;
    tiles.sinks.tile = [&](size_t index, std::shared_ptr<const TilePicture> picture) {
        const ShownTile shown = shownTile(tiles.items()[index], *picture);
        auto*& item = items[index];
        if (!item) item = scene.addPixmap({});
        item->setPixmap(QPixmap::fromImage(shown.image));
        item->setPos(shown.left, shown.top);
        item->setZValue(1);
        ++landed;
    };
    tiles.sinks.backdrop = [&](std::shared_ptr<const TilePicture> picture) {
        backdrop->setPixmap(QPixmap::fromImage(backdropImage(*picture)));
        backdrop->setScale(double(tiles.underStep()));
    };

    // Marks on a disc, a fence sitter ring, and the left third not yet examined.
    Tiles::Request r;
    r.rgba = std::make_shared<const std::vector<uint8_t>>(p.rgba);
    auto prob = std::make_shared<std::vector<float>>(size_t(w * h), 0.0f);
    auto fog = std::make_shared<std::vector<uint8_t>>(size_t(w * h), 1);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            const double d = std::hypot(double(x - w / 2), double(y - h / 2));
            (*prob)[size_t(y * w + x)] = d < 120 ? 0.9f : d < 150 ? 0.1f : 0;
            if (x < w / 3) (*fog)[size_t(y * w + x)] = 0;
        }
    r.prob = prob;
    r.fog = fog;
    r.user = std::make_shared<const std::vector<uint8_t>>(size_t(w * h), 0);
    r.thr = 0.5f;
    r.fence = 0.05f;
    int64_t drawn = -1;
    tiles.refresh(std::nullopt, r, [](Dispatch::Block b) { Dispatch::main().async(std::move(b)); },
                  [&](int64_t n, double) { drawn = n; });
    ASSERT_TRUE(TestSupport::pumpUntil([&] { return drawn >= 0; }));
    EXPECT_EQ(drawn, int64_t(tiles.items().size()));
    EXPECT_EQ(landed, int(tiles.items().size()));

    // The shown parts of neighbouring tiles overlap by 4 pixels and cover the picture.
    const auto& t0 = tiles.items()[0];
    const auto& t1 = tiles.items()[1];
    EXPECT_EQ(t0.x0 + t0.cx + t0.cw - (t1.x0 + t1.cx), 4);

    QImage shot(int(w / 4), int(h / 4), QImage::Format_ARGB32);
    {
        QPainter painter(&shot);
        scene.render(&painter, QRectF(0, 0, shot.width(), shot.height()), scene.sceneRect());
    }
    shot.save(QString::fromStdString((ViewerFixture::galleryDir() / "canvas-tiles.png").string()));
    // A point on a tile seam matches the picture with its fog (integer arithmetic, no blend).
    const int64_t sx = 1024, sy = h / 2 + 400;
    const QRgb seam = shot.pixel(int(sx / 4), int(sy / 4));
    const uint8_t* src = p.rgba.data() + (sy * w + sx) * 4;
    EXPECT_NEAR(qRed(seam), src[0], 40);
}

TEST(CanvasViews, TheNavigatorShowsTheViewAndMovesIt) {
    TestSupport::qtApp();
    Recorder rec;
    auto app = App::make(rec.host());
    app->prefs.showNavigator = true;
    app->doc = std::make_shared<Document>(ViewerFixture::photograph(), "/r/photo.png");
    Navigator::View view{1, 0, 0, 2000, 2000, 0, 0};
    std::optional<std::pair<double, double>> moved;
    NavigatorView nav(app, {[&] { return view; }, [&](double h, double v) { moved = std::pair{h, v}; }});
    nav.install();
    UI::Border* frame = nav.build();
    app->host.refreshNavigator();
    ASSERT_TRUE(frame->shown());
    EXPECT_LE(nav.navShape.shownW, 200.0);
    EXPECT_LE(nav.navShape.shownH, 150.0);
    EXPECT_EQ(frame->opacity(), 0.35);  // the whole picture in view

    // A quarter of the picture in view: full opacity and a smaller rectangle.
    const auto& doc = *app->doc;
    view = {2, double(doc.w) / 2, double(doc.h) / 2, double(doc.w) / 2, double(doc.h) / 2, 0, 0};
    nav.placeNavRect();
    EXPECT_EQ(frame->opacity(), 1.0);
    EXPECT_NEAR(nav.navRect->width(), nav.navShape.shownW / 4, 1);

    // Moving without a press does nothing; a press centres the view on the point.
    UI::PointerEvent e;
    e.position = QPointF(nav.navShape.shownW / 2, nav.navShape.shownH / 2);
    nav.navCanvas->onPointerMoved(e);
    EXPECT_FALSE(moved);
    e.button = Qt::LeftButton;
    nav.navCanvas->onPointerPressed(e);
    ASSERT_TRUE(moved);
    EXPECT_NEAR(moved->first, 2 * doc.w / 2.0 - view.viewportW / 2, 2);

    // Over the picture, as the viewer shows it.
    auto* backdrop = new UI::Image;
    backdrop->setSource(QImage(doc.scan8->data(), int(doc.w), int(doc.h), QImage::Format_RGBA8888).copy());
    backdrop->setStretch(UI::Stretch::fill);
    auto* viewer = new UI::Grid;
    viewer->setWidth(double(doc.w));
    viewer->setHeight(double(doc.h));
    viewer->add(backdrop);
    viewer->add(frame);
    ViewerFixture::grab(viewer, "navigator");
    delete viewer;

    // Straightened and turned: dark corners, turned sides.
    Thumb base = Thumbs::thumb(*doc.scan8, doc.w, doc.h, 480);
    CropRect crop{0, 0, double(doc.w), double(doc.h), 10.0};
    const auto shape = Navigator::shape(base, doc.w, doc.h, crop, 90);
    EXPECT_EQ(shape.picture.w, base.h);
    EXPECT_EQ(shape.picture.bgra[0], 20);
    EXPECT_EQ(shape.crop.w, double(doc.h));

    const Thumb wide = Thumbs::thumb(std::vector<uint8_t>(4000 * 1000 * 4, 9), 4000, 1000, 480);
    const auto wideShape = Navigator::shape(wide, 4000, 1000, std::nullopt, 0);
    EXPECT_EQ(wideShape.picture.w, 479);
    EXPECT_NEAR(wideShape.shownH, 200.0 * 119 / 479, 1e-9);
    // A tiny view still shows a 4-unit rectangle.
    const auto tiny = Navigator::place({32, 100, 100, 10, 10, 0, 0}, wideShape);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->width, 4);
}

}  // namespace
