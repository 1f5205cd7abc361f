// Screens of the workforce and the information archive (time clock, work logs, wages, archive).
export const LABOR_SCREENS = []
