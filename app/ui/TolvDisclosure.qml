import QtQuick
import QtQuick.Layouts
import VeskTolv

// A collapsible block: a header row (chevron, title, subtitle, count badge)
// and, only while `open`, a body loaded from `content` or `contentSource`.
// Pressing the header emits toggled(); the owner flips the state it holds.
Item {
    id: block
    property string title: ""
    property var sub: undefined      // text, or undefined for none
    property var count: undefined    // integer, or undefined for none
    property bool open: false
    property bool card: true
    property Component content: null
    property url contentSource: ""
    // The body's root item; null while folded.
    readonly property Item bodyItem: fileLoader.item ? fileLoader.item : componentLoader.item
    readonly property alias header: header
    signal toggled()

    readonly property bool hasSub: sub !== undefined && sub !== null
    readonly property bool hasCount: count !== undefined && count !== null
    readonly property real inset: card ? 10 : 0

    Layout.fillWidth: true
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight + (card ? 0 : 2)

    Rectangle {
        anchors.fill: parent
        visible: block.open && block.card
        color: Theme.panel
        border.width: 1
        border.color: Theme.hair
    }

    Column {
        id: column
        y: block.card ? 0 : 1
        width: block.width
        spacing: 0

        Item {
            id: header
            width: parent.width
            implicitWidth: label.implicitWidth + 2 * block.inset
            implicitHeight: label.implicitHeight + 2 * (block.card ? 9 : 5)

            Accessible.role: Accessible.Button
            Accessible.name: block.title
            Accessible.description: block.hasSub ? String(block.sub) : ""
            Accessible.onPressAction: block.toggled()
            activeFocusOnTab: true
            Keys.onSpacePressed: block.toggled()
            Keys.onReturnPressed: block.toggled()
            Keys.onEnterPressed: block.toggled()

            Rectangle {
                anchors.fill: parent
                visible: header.activeFocus
                color: "transparent"
                border.width: 1
                border.color: Theme.dim
            }

            RowLayout {
                id: label
                x: block.inset
                width: parent.width - 2 * block.inset
                anchors.verticalCenter: parent.verticalCenter
                spacing: block.card ? 8 : 7

                Item {
                    id: chevronBox
                    Layout.preferredWidth: 10
                    Layout.preferredHeight: chevronMetrics.height
                    TextMetrics {
                        id: chevronMetrics
                        font.pointSize: Theme.pt(block.card ? 8 : 7)
                        font.bold: true
                        text: "M"
                    }
                    Canvas {
                        id: chevron
                        objectName: "chevron"
                        anchors.centerIn: parent
                        width: Math.max(4, chevronMetrics.height * 0.62)
                        height: width
                        rotation: block.open ? 90 : 0
                        Behavior on rotation {
                            enabled: Theme.animationMs > 0
                            NumberAnimation { duration: Theme.animationMs; easing.type: Easing.InOutQuad }
                        }
                        readonly property color ink: block.open && block.card ? Theme.fg : Theme.dim
                        onInkChanged: requestPaint()
                        onWidthChanged: requestPaint()
                        onPaint: {
                            const ctx = getContext("2d")
                            ctx.reset()
                            const w = width, h = height
                            ctx.strokeStyle = ink
                            ctx.lineWidth = Math.max(1.4, w * 0.2)
                            ctx.lineCap = "round"
                            ctx.lineJoin = "round"
                            ctx.beginPath()
                            ctx.moveTo(w * 0.32, h * 0.12)
                            ctx.lineTo(w * 0.70, h * 0.5)
                            ctx.lineTo(w * 0.32, h * 0.88)
                            ctx.stroke()
                        }
                    }
                }
                Text {
                    id: titleText
                    text: block.title
                    textFormat: Text.PlainText
                    font.pointSize: Theme.pt(block.card ? 9.5 : 9)
                    font.weight: Font.DemiBold
                    font.letterSpacing: block.card ? 1.8 : 1.5
                    color: block.open && block.card ? Theme.fg : Qt.rgba(Theme.fg.r, Theme.fg.g, Theme.fg.b, 0.86)
                    maximumLineCount: 1
                }
                Text {
                    id: subText
                    visible: block.hasSub
                    text: block.hasSub ? String(block.sub) : ""
                    textFormat: Text.PlainText
                    font.pointSize: Theme.pt(8)
                    color: Theme.dim
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                }
                Item {
                    visible: !block.hasSub
                    Layout.fillWidth: true
                }
                Rectangle {
                    id: badge
                    objectName: "badge"
                    visible: block.hasCount
                    color: Qt.rgba(Theme.hair.r, Theme.hair.g, Theme.hair.b, 0.55)
                    implicitWidth: countText.implicitWidth + 10
                    implicitHeight: countText.implicitHeight + 2
                    Text {
                        id: countText
                        anchors.centerIn: parent
                        text: block.hasCount ? String(Math.trunc(Number(block.count))) : ""
                        textFormat: Text.PlainText
                        font.pointSize: Theme.pt(8)
                        color: Theme.dim
                    }
                }
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: block.toggled()
            }
        }

        Item {
            id: bodyBox
            visible: block.open
            width: parent.width
            readonly property bool fromFile: block.contentSource.toString() !== ""
            height: block.open ? (fromFile ? fileLoader.height : componentLoader.height) + 2 + (block.card ? 12 : 4) : 0
            Loader {
                id: componentLoader
                x: block.inset
                y: 2
                width: parent.width - 2 * block.inset
                active: block.open && !bodyBox.fromFile
                sourceComponent: block.content
            }
            Loader {
                id: fileLoader
                x: block.inset
                y: 2
                width: parent.width - 2 * block.inset
                active: block.open && bodyBox.fromFile
                source: bodyBox.fromFile ? block.contentSource : ""
            }
        }
    }
}
