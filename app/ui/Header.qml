import QtQuick
import QtQuick.Layouts
import VeskTolv

// The header bar: title, edition line, theme switch and the main status
// line (one line, elided).
Rectangle {
    id: header
    color: Theme.bg
    implicitHeight: 44

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        spacing: 8

        Text {
            id: title
            objectName: "title"
            text: "VESK"
            textFormat: Text.PlainText
            font.pointSize: Theme.pt(12)
            font.bold: true
            font.letterSpacing: 3
            color: Theme.fg
        }
        Text {
            id: edition
            text: "TOLV · LOCAL ONLY"
            textFormat: Text.PlainText
            font.pointSize: Theme.pt(10)
            font.letterSpacing: 2
            color: Theme.dim
        }
        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 0
        }
        TolvButton {
            id: themeButton
            objectName: "themeButton"
            Layout.fillWidth: false
            Layout.preferredWidth: implicitWidth
            text: Vesk.isWhiteTheme ? "◐ WHITE" : "◐ BLACK"
            toolTip: "One-click black / white background"
            onClicked: Vesk.toggleTheme()
        }
        Text {
            id: status
            objectName: "status"
            text: Vesk.status
            textFormat: Text.PlainText
            font.pointSize: Theme.pt(10)
            color: Theme.dim
            maximumLineCount: 1
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
            // What is left after the fixed pieces; the flexible space goes first.
            readonly property real room: Math.floor(row.width - Math.ceil(title.implicitWidth)
                                                    - Math.ceil(edition.implicitWidth)
                                                    - Math.ceil(themeButton.implicitWidth) - 4 * row.spacing) - 1
            Layout.preferredWidth: Math.max(0, Math.min(implicitWidth, room))
            Layout.maximumWidth: Math.max(0, room)
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
