// The step-1 controller's state as the windows, the job and the tests read it: the listed
// photos and their records, the reference the photos of a set share (size, samples, bits,
// profile and metadata blocks, as probed), the thumbnails' size and the current image (the
// thumbnails', the preview's or the full size, as the job goes on). ImageSelectionController
// keeps it up to date; the getters keep the names the rest of its code knows them by.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

/// One listed photo: everything the list keeps of it. A photo is listed with its record made
/// whole, and a batch joins the list only when every one of its records is.
struct SourcePhoto {
    QString path;
    int checkbox = 1;      ///< the state of its box: 1 takes part, 0 left out
    QByteArray thumbnail;  ///< wThumbImage x hThumbImage x sppThumbImage bytes
    QVariantMap histo;     ///< "HistoData" and "TotalPixelsInHisto", read by the exposure analysis
    QByteArray metadata;   ///< its ExifBuf (240 bytes)
    int orientation = 1;   ///< the EXIF orientation code (1 to 8) that turns it upright
};

/// What the photos of a set share, as probed: the first photo's size, samples and bits, which
/// every later photo must match; the resolution and profile length, which drop to 0 when a
/// later photo differs; and the job's blocks taken from the photos (profile, the first photo's
/// EXIF, GPS and IPTC). The list holds one; a batch on its way in holds the list's as it will
/// be with the batch, and hands it over whole.
struct SetReference {
    int width = 0, height = 0;
    int spp = 0;        ///< as the photos' headers state them: 1 grey, 3 colour (alpha aside)
    int loadedSpp = 0;  ///< as the photos load: 1 grey, 3 colour (a palette TIFF states 1)
    int bps = 0;
    int iccLength = 0, dpi = 0;
    int orientation = 0;  ///< the job's orientation code (1: its pixels need no turning)
    QByteArray profile, exifData, gpsData, iptcData;
    int iptcLen = 0;
    bool operator==(const SetReference&) const = default;
};

class Step1State {
  public:
    // The list, one record per photo in list order.
    const QList<SourcePhoto>& sources() const { return _sources; }
    /// The listed photos' paths, in list order.
    QStringList sourcePath() const;
    /// Sets the exposure analysis's verdict per checked photo: -1 kept, else left out.
    void setExcludedPhotos(const QVariantList& excluded) { _excludedPhotos = excluded; }
    int wThumbImage() const { return _wThumbImage; }
    int hThumbImage() const { return _hThumbImage; }
    int sppThumbImage() const { return _sppThumbImage; }
    /// The flag of this window's running job (set at Next, cleared when the job ends).
    int isDuringProcessAndSave() const { return _duringProcessAndSave; }
    /// The exposure-check button, its hint and the help box are offered from two photos on.
    bool offersExposureCheck() const { return _sources.size() >= 2; }

    // The set's reference, as probed, and the job's original size, samples and bits (a raw's
    // converted size replaces the probed one at Next).
    int isRealtorEdition() const { return _isRealtorEdition; }
    int nbProc() const { return _nbProc; }
    const QList<QStringList>& fileTypes() const { return _fileTypes; }
    const QStringList& types4OpenPanel() const { return _types4OpenPanel; }
    /// What the listed photos share, as the probe took it: the job's blocks come from here.
    const SetReference& reference() const { return _reference; }
    int wOrigImage() const { return _wOrigImage; }
    int hOrigImage() const { return _hOrigImage; }
    int sppOrigImage() const { return _sppOrigImage; }
    int bpsOrigImage() const { return _bpsOrigImage; }
    int iccLength() const { return _reference.iccLength; }
    int iptcLen() const { return _reference.iptcLen; }
    int dpi() const { return _reference.dpi; }
    int orientation() const { return _reference.orientation; }
    int exifFound() const { return _exifFound; }

    // The current image and the job's output bits (8, or 16 while a full-size pass runs).
    int wCurImage() const { return _wCurImage; }
    int hCurImage() const { return _hCurImage; }
    int sppCurImage() const { return _sppCurImage; }
    int bpsOut() const { return _bpsOut; }

  protected:
    QList<SourcePhoto> _sources;
    QVariantList _excludedPhotos;
    int _wThumbImage = 0, _hThumbImage = 0, _sppThumbImage = 0;
    int _duringProcessAndSave = 0;

    int _isRealtorEdition = 0;
    int _nbProc = 1;
    QList<QStringList> _fileTypes;
    QStringList _types4OpenPanel;
    SetReference _reference;
    int _wOrigImage = 0, _hOrigImage = 0, _sppOrigImage = 0, _bpsOrigImage = 0;
    int _is16to8 = 0;
    int _exifFound = 0;

    int _wCurImage = 0, _hCurImage = 0, _sppCurImage = 0, _bpsCurImage = 0, _bpsOut = 8;
};

inline QStringList Step1State::sourcePath() const {
    QStringList paths;
    for (const SourcePhoto& photo : _sources)
        paths << photo.path;
    return paths;
}
