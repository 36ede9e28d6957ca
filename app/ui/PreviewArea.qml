import QtQuick
import QtQuick.Layouts
import VeskTolv

// The preview: the model's image fitted into the area less 28 points a side,
// centred, with the three gestures (pan in a ratio frame, brush painting,
// fragment selection); without an image, the invitation to open a photo.
Item {
    id: area
    readonly property string source: Vesk.preview
    readonly property size imageSize: source === "" ? Qt.size(0, 0) : Tolv.imageSize(source)
    // A picture 0 pixels wide or high shows as absent.
    readonly property bool hasImage: source !== "" && imageSize.width > 0 && imageSize.height > 0
    readonly property size frame: Tolv.fitFrame(width, height, imageSize.width, imageSize.height, hasImage)
    readonly property bool hasBrush: {
        const p = Vesk.params
        if (!p) return false
        if (p.hasBrush !== undefined) return p.hasBrush === true
        return p.brushOverlays !== undefined && p.brushOverlays !== null && p.brushOverlays.length > 0
    }
    readonly property bool brushShown: hasImage && Vesk.brushMode && hasBrush
    readonly property bool selecting: hasImage && Vesk.fragmentMode
    readonly property alias frameItem: frameItem

    // Each model call of the gestures, as sent (tests and tools listen).
    signal panned(size translation)
    signal panEnded()
    signal painted(real x, real y)
    signal selectionDragged(point start, point current)
    signal selectionEnded()

    Rectangle {
        anchors.fill: parent
        color: Theme.preview
    }

    Item {
        id: frameItem
        objectName: "previewFrame"
        visible: area.hasImage
        width: area.frame.width
        height: area.frame.height
        x: (area.width - width) / 2
        y: (area.height - height) / 2

        Image {
            id: photo
            objectName: "previewImage"
            anchors.fill: parent
            source: area.hasImage ? area.source : ""
            sourceSize: Qt.size(Math.max(1, Math.round(frameItem.width)), Math.max(1, Math.round(frameItem.height)))
            fillMode: Image.Stretch
            smooth: true
            asynchronous: false
            Accessible.role: Accessible.Graphic
            Accessible.name: "Preview"
        }

        // Pan: past 10 points of movement, the translation from the press
        // goes to the model, scaled so the photo follows the pointer.
        MouseArea {
            id: panArea
            objectName: "panArea"
            anchors.fill: parent
            enabled: area.hasImage && !area.brushShown && !area.selecting
            preventStealing: true
            property point pressAt: Qt.point(0, 0)
            property bool panning: false
            onPressed: mouse => {
                pressAt = Qt.point(mouse.x, mouse.y)
                panning = false
            }
            onPositionChanged: mouse => {
                const dx = mouse.x - pressAt.x
                const dy = mouse.y - pressAt.y
                if (!panning && Math.sqrt(dx * dx + dy * dy) >= 10) panning = true
                if (!panning) return
                const t = Qt.size(dx * 320 / Math.max(frameItem.width, 1), dy * 320 / Math.max(frameItem.height, 1))
                Vesk.dragChanged(t)
                area.panned(t)
            }
            onReleased: finish()
            onCanceled: finish()
            function finish() {
                if (panning) {
                    Vesk.dragEnded()
                    area.panEnded()
                }
                panning = false
            }
        }

        Item {
            id: brushLayer
            objectName: "brushLayer"
            anchors.fill: parent
            visible: area.brushShown
            Image {
                anchors.fill: parent
                source: area.brushShown ? Vesk.brushMaskImage : ""
                visible: source.toString() !== ""
                sourceSize: photo.sourceSize
                opacity: 0.5
                smooth: true
                asynchronous: false
            }
            // A click paints at once; every move paints again.
            MouseArea {
                objectName: "brushArea"
                anchors.fill: parent
                enabled: area.brushShown && !area.selecting
                preventStealing: true
                onPressed: mouse => paint(mouse)
                onPositionChanged: mouse => paint(mouse)
                function paint(mouse) {
                    const x = mouse.x / Math.max(frameItem.width, 1) * Tolv.canvas
                    const y = mouse.y / Math.max(frameItem.height, 1) * Tolv.canvas
                    Vesk.paintBrush(x, y)
                    area.painted(x, y)
                }
            }
        }

        Item {
            id: selectionLayer
            objectName: "selectionLayer"
            anchors.fill: parent
            visible: area.selecting
            readonly property var rect: Vesk.selectionRect
            readonly property bool hasRect: rect !== undefined && rect !== null
            Rectangle {
                objectName: "selectionOutline"
                visible: selectionLayer.hasRect
                color: "transparent"
                border.color: "white"
                border.width: 1.5
                width: selectionLayer.hasRect ? Math.max(frameItem.width * selectionLayer.rect.width, 1) : 1
                height: selectionLayer.hasRect ? Math.max(frameItem.height * selectionLayer.rect.height, 1) : 1
                x: selectionLayer.hasRect ? frameItem.width * (selectionLayer.rect.x + selectionLayer.rect.width / 2) - width / 2 : 0
                y: selectionLayer.hasRect ? frameItem.height * (selectionLayer.rect.y + selectionLayer.rect.height / 2) - height / 2 : 0
            }
            MouseArea {
                objectName: "selectionArea"
                anchors.fill: parent
                enabled: area.selecting
                preventStealing: true
                property point start: Qt.point(0, 0)
                onPressed: mouse => {
                    start = Qt.point(mouse.x, mouse.y)
                    send(mouse)
                }
                onPositionChanged: mouse => send(mouse)
                onReleased: {
                    Vesk.commitFragment()
                    area.selectionEnded()
                }
                function send(mouse) {
                    const w = Math.max(frameItem.width, 1), h = Math.max(frameItem.height, 1)
                    const s = Qt.point(start.x / w, start.y / h), c = Qt.point(mouse.x / w, mouse.y / h)
                    Vesk.fragmentDragged(s, c)
                    area.selectionDragged(s, c)
                }
            }
        }
    }

    ColumnLayout {
        id: empty
        objectName: "emptyState"
        visible: !area.hasImage
        anchors.centerIn: parent
        spacing: 14
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: "Cut,\nhere."
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            font.family: "serif"
            font.pointSize: Theme.pt(34)
            color: Theme.fg
        }
        Text {
            id: hint
            Layout.alignment: Qt.AlignHCenter
            text: "Open a photo. Nothing leaves this machine."
            textFormat: Text.PlainText
            font.pointSize: Theme.pt(12)
            color: Theme.dim
        }
        TolvButton {
            objectName: "openPhotoButton"
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: false
            Layout.preferredWidth: Math.max(implicitWidth, hint.implicitWidth)
            text: "Open photo"
            onClicked: Vesk.openPhoto()
        }
    }
}
