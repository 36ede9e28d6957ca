import QtQuick
import QtQuick.Layouts
import VeskTolv

SectionBody {
}
