pragma Singleton
import QtQuick
import VeskTolv

// The interface scale, the palette colours and the animation length every
// view reads. Font sizes are base sizes × scale in logical pixels, given to
// Qt as real point sizes.
QtObject {
    readonly property real scale: Tolv.effectiveScale(Vesk.uiScale)

    readonly property color bg: TolvPalette.bg
    readonly property color fg: TolvPalette.fg
    readonly property color dim: TolvPalette.dim
    readonly property color hair: TolvPalette.hair
    readonly property color panel: TolvPalette.panel
    readonly property color preview: TolvPalette.preview

    // Open/close animation of the collapsible blocks (tests set 0).
    property int animationMs: 140

    function pt(base) { return base * scale * Tolv.pointsPerPixel }
}
