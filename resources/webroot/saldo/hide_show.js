// Folders of the report menu: a click on a folder title shows or hides the section of
// reports below it and turns the folder's marker.
function hideShowElement(headerId, sectionId) {
  var section = document.getElementById(sectionId);
  var header = document.getElementById(headerId);
  if (!section) return;
  var hidden = section.style.display == "none";
  section.style.display = hidden ? "block" : "none";
  if (header) {
    header.className = hidden ? "sectioncollapse" : "sectionexpand";
    header.title = hidden ? "St\u00e4ng mappen" : "\u00d6ppna mappen";
  }
}
