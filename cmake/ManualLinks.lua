-- pandoc filter for the packaged manual: a link that leads out of the file
-- (another document of the source tree, a web address) becomes its text, so
-- that the one HTML file has no link that cannot be followed. Links to a
-- heading of the manual itself ("#...") stay.
function Link(link)
  if link.target:sub(1, 1) == "#" then
    return link
  end
  return link.content
end
