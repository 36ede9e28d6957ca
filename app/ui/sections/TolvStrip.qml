import QtQuick
import VeskTolv

// A horizontal strip of tiles without scroll indicators. It scrolls by
// drag, by a horizontal wheel or touchpad swipe and by Shift+wheel; a plain
// vertical wheel goes on to the column around it.
Item {
    id: strip
    property real spacing: 5
    default property alias tiles: row.data
    readonly property alias flickable: flick
    readonly property alias row: row

    implicitHeight: row.implicitHeight
    implicitWidth: 0
    clip: true

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: row.implicitWidth
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentWidth > width
        Row {
            id: row
            spacing: strip.spacing
            height: strip.height
        }
    }

    // Wheels first reach this area (no buttons: presses and hovers pass
    // through to the tiles).
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        onWheel: wheel => {
            let dx = wheel.pixelDelta.x !== 0 ? wheel.pixelDelta.x : wheel.angleDelta.x / 8 * 2.5
            let dy = wheel.pixelDelta.y !== 0 ? wheel.pixelDelta.y : wheel.angleDelta.y / 8 * 2.5
            if ((wheel.modifiers & Qt.ShiftModifier) && dx === 0) { dx = dy; dy = 0 }
            if (dx === 0 || Math.abs(dx) < Math.abs(dy)) {
                wheel.accepted = false
                return
            }
            const most = Math.max(0, flick.contentWidth - flick.width)
            flick.contentX = Math.max(0, Math.min(most, flick.contentX - dx))
            wheel.accepted = true
        }
    }
}
